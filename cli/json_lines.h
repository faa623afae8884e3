// grep --json: records in ripgrep's JSON Lines form, so that the tools and
// editors that read rg --json read tarnel's.
#ifndef TARNEL_CLI_JSON_LINES_H
#define TARNEL_CLI_JSON_LINES_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnel::cli {

// {"text":"..."} for bytes that are UTF-8 (escaped as JSON strings are),
// {"bytes":"..."} in base64 for others, as rg writes paths and lines.
void AppendJsonData(std::string& out, std::string_view bytes);

// A JSON string of UTF-8 text.
void AppendJsonString(std::string& out, std::string_view text);

// {"secs":S,"nanos":N,"human":"0.000123s"}, or with sorted the keys in
// order, as rg writes the summary's.
void AppendJsonDuration(std::string& out, uint64_t nanoseconds, bool sorted);

// What rg's "end" and "summary" records count.
struct JsonStats {
  uint64_t elapsed_nanoseconds = 0;
  uint64_t searches = 0;
  uint64_t searches_with_match = 0;
  uint64_t bytes_searched = 0;
  uint64_t bytes_printed = 0;
  uint64_t matched_lines = 0;
  uint64_t matches = 0;

  void Add(const JsonStats& other);
};

// {"type":"begin",...}: before the first record of an input.
void AppendJsonBegin(std::string& out, std::string_view path);
// {"type":"end",...}: after the last record of an input.
void AppendJsonEnd(std::string& out, std::string_view path, const JsonStats& stats);
// {"data":{...},"type":"summary"}: the last line of a run.
void AppendJsonSummary(std::string& out, uint64_t elapsed_total_nanoseconds, const JsonStats& stats);

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_JSON_LINES_H
