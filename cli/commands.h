// The subcommands of tarnel, as the argument parser calls them. Each returns
// the exit status.
#ifndef TARNEL_CLI_COMMANDS_H
#define TARNEL_CLI_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "jobs.h"

namespace tarnel::cli {

// Counting forms (-c): one count per input, or with `total` one for all.
struct CountOptions {
  bool count = false;
  bool total = false;
};

// source_commands.cpp
int RunStrip(RunOptions run, FilterOptions filter);
int RunStatements(RunOptions run, FilterOptions filter, CountOptions count);
int RunIds(RunOptions run, FilterOptions filter);
int RunInQuotes(const std::string& file, uint64_t line, uint16_t column);

// match_commands.cpp
struct MatchOptions {
  bool count = false;               // -c
  bool files_with_matches = false;  // -l
  bool line_numbers = false;        // -n
  std::optional<bool> with_filename;
};
int RunGrep(RunOptions run, MatchOptions match, const std::string& word);
int RunExact(RunOptions run, MatchOptions match, const std::string& text);

// text_commands.cpp
int RunExpand(RunOptions run, FilterOptions filter, uint16_t width);
struct FieldsOptions {
  std::string delimiters;
  std::vector<unsigned> fields;  // 1-based; empty: every field
  std::string separator = "\t";
};
int RunFields(RunOptions run, FilterOptions filter, FieldsOptions fields);
int RunChars(RunOptions run, FilterOptions filter, CountOptions count, char character);
int RunSwapCase(RunOptions run, FilterOptions filter);

// path_commands.cpp
int RunDiskRoom(const std::vector<std::string>& paths);
int RunSlash(const std::vector<std::string>& paths, bool add);

// scan.cpp
struct ScanOptions {
  bool json = false;
  unsigned top = 10;
};
int RunScan(RunOptions run, ScanOptions scan);

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_COMMANDS_H
