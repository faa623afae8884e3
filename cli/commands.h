// The subcommands of tarnel, as the argument parser calls them. Each returns
// the exit status.
#ifndef TARNEL_CLI_COMMANDS_H
#define TARNEL_CLI_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "jobs.h"
#include "scan.h"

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

// The colours of --color, as SGR parameters: grep's defaults, changed by
// GREP_COLORS (ms, mc, mt, fn, ln, se, ne). An empty one colours nothing.
struct ColorScheme {
  std::string selected_match = "01;31";
  std::string context_match = "01;31";
  std::string file_name = "35";
  std::string line_number = "32";
  std::string separator = "36";
  bool erase_to_end = true;  // ESC [K after each colour; ne turns it off

  static ColorScheme FromEnvironment();
};

// Where in a line grep looks; none set: everywhere, by HASTOKEN alone.
inline constexpr unsigned kCode = 1;      // --code: outside comments and literals
inline constexpr unsigned kComments = 2;  // --comments
inline constexpr unsigned kStrings = 4;   // --strings: inside string literals

struct MatchOptions {
  bool count = false;                // -c
  bool files_with_matches = false;   // -l
  bool files_without_match = false;  // -L
  bool line_numbers = false;         // -n
  bool invert = false;               // -v
  bool quiet = false;                // -q
  bool only_matching = false;        // -o
  bool null_after_name = false;      // -0
  std::optional<bool> with_filename;
  uint64_t max_count = UINT64_MAX;  // selected lines a file
  size_t before = 0;                // -B
  size_t after = 0;                 // -A
  bool color = false;
  ColorScheme colors;
  unsigned parts = 0;
  bool hastoken_rule = false;   // --rule hastoken: HASTOKEN's tokens instead of VB words
  bool case_sensitive = false;  // --case-sensitive
  bool regex = false;           // -E: the words are Perl-compatible patterns
  bool fixed = false;           // -F: the words are texts, found anywhere
  bool whole_words = false;     // -w with -E or -F
  bool json = false;            // --json: rg's JSON Lines
  bool column = false;          // --column
  bool vimgrep = false;         // --vimgrep: FILE:LINE:COLUMN:line for each match
  bool byte_offset = false;     // -b
};
int RunGrep(RunOptions run, MatchOptions match, const std::vector<std::string>& words);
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

// extract_command.cpp
// Writes each module of each document as OUTPUT/<document's path>/<Module>.<ext>.
int RunExtract(RunOptions run, const std::string& output);

// scan.cpp, in the engine: ScanOptions and RunScan() (scan.h)

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_COMMANDS_H
