// scan: the figures of a tree of VB source, as a table, JSON or CSV. The
// command's subcommand and the Python package both run it.
#ifndef TARNEL_ENGINE_SCAN_H
#define TARNEL_ENGINE_SCAN_H

#include <string>

#include "jobs.h"

namespace tarnel::cli {

struct ScanOptions {
  bool json = false;
  bool csv = false;
  unsigned top = 10;
  std::string by = "type";   // type, folder or file: the rows of the table
  std::string sort = "code";  // name, or a column: files, lines, blank, comment, code, statements, bytes
  // Where the report goes: standard output, or this string (for another
  // host of this code, such as the Python package).
  std::string* report = nullptr;
};
int RunScan(RunOptions run, ScanOptions scan);

}  // namespace tarnel::cli

#endif  // TARNEL_ENGINE_SCAN_H
