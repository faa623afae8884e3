#include "json_lines.h"

#include <cstdio>

#include "encoding.h"

namespace tarnel::cli {

namespace {

bool IsUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = Utf8SequenceAt(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void AppendBase64(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  const auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(group >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t group = at(i) << 16;
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t group = at(i) << 16 | at(i + 1) << 8;
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += kDigits[(group >> 6) & 63];
    out += '=';
  }
}

void AppendStats(std::string& out, const JsonStats& stats, bool sorted) {
  const auto number = [&](const char* name, uint64_t value) {
    out += '"';
    out += name;
    out += "\":";
    out += std::to_string(value);
  };
  // rg writes an input's stats in one order and the summary's sorted.
  if (sorted) {
    number("bytes_printed", stats.bytes_printed);
    out += ',';
    number("bytes_searched", stats.bytes_searched);
    out += ",\"elapsed\":";
    AppendJsonDuration(out, stats.elapsed_nanoseconds, true);
    out += ',';
    number("matched_lines", stats.matched_lines);
    out += ',';
    number("matches", stats.matches);
    out += ',';
    number("searches", stats.searches);
    out += ',';
    number("searches_with_match", stats.searches_with_match);
    return;
  }
  out += "\"elapsed\":";
  AppendJsonDuration(out, stats.elapsed_nanoseconds, false);
  out += ',';
  number("searches", stats.searches);
  out += ',';
  number("searches_with_match", stats.searches_with_match);
  out += ',';
  number("bytes_searched", stats.bytes_searched);
  out += ',';
  number("bytes_printed", stats.bytes_printed);
  out += ',';
  number("matched_lines", stats.matched_lines);
  out += ',';
  number("matches", stats.matches);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void AppendJsonData(std::string& out, std::string_view bytes) {
  if (IsUtf8(bytes)) {
    out += "{\"text\":";
    AppendJsonString(out, bytes);
  } else {
    out += "{\"bytes\":\"";
    AppendBase64(out, bytes);
    out += '"';
  }
  out += '}';
}

void AppendJsonDuration(std::string& out, uint64_t nanoseconds, bool sorted) {
  char human[32];
  std::snprintf(human, sizeof human, "%.6fs", static_cast<double>(nanoseconds) / 1e9);
  const std::string secs = "\"secs\":" + std::to_string(nanoseconds / 1000000000);
  const std::string nanos = "\"nanos\":" + std::to_string(nanoseconds % 1000000000);
  const std::string named = std::string("\"human\":\"") + human + "\"";
  out += sorted ? "{" + named + "," + nanos + "," + secs + "}" : "{" + secs + "," + nanos + "," + named + "}";
}

void JsonStats::Add(const JsonStats& other) {
  elapsed_nanoseconds += other.elapsed_nanoseconds;
  searches += other.searches;
  searches_with_match += other.searches_with_match;
  bytes_searched += other.bytes_searched;
  bytes_printed += other.bytes_printed;
  matched_lines += other.matched_lines;
  matches += other.matches;
}

void AppendJsonBegin(std::string& out, std::string_view path) {
  out += "{\"type\":\"begin\",\"data\":{\"path\":";
  AppendJsonData(out, path);
  out += "}}\n";
}

void AppendJsonEnd(std::string& out, std::string_view path, const JsonStats& stats) {
  out += "{\"type\":\"end\",\"data\":{\"path\":";
  AppendJsonData(out, path);
  out += ",\"binary_offset\":null,\"stats\":{";
  AppendStats(out, stats, false);
  out += "}}}\n";
}

void AppendJsonSummary(std::string& out, uint64_t elapsed_total_nanoseconds, const JsonStats& stats) {
  out += "{\"data\":{\"elapsed_total\":";
  AppendJsonDuration(out, elapsed_total_nanoseconds, true);
  out += ",\"stats\":{";
  AppendStats(out, stats, true);
  out += "}},\"type\":\"summary\"}\n";
}

}  // namespace tarnel::cli
