/*
 * Tells from a line's first word whether it is an Attribute statement or begins or ends a designer
 * object, and from a file's first bytes whether a designer block opens it.
 */
#include "scan_lines.h"

namespace tarnel::cli {

// Out of line: few lines begin with the letters these are asked about.
[[gnu::noinline]] bool IsAttributeStatement(std::string_view line) {
  if (!BeginsWithWord(line, "ATTRIBUTE")) return false;
  // ATTRIBUTE is 9 letters long. A name must follow it, so "Attribute = 1" is no Attribute
  // statement.
  const std::string_view rest = Unindented(line.substr(9));
  if (rest.empty()) return false;
  const char c = rest.front();
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '[';
}

[[gnu::noinline]] std::optional<DesignerLine> NestingOf(std::string_view line) {
  if (BeginsWithWord(line, "BEGIN")) return DesignerLine::kBegin;
  // "End If" and "End Sub" begin with this word too.
  if (BeginsWithWord(line, "END") && IsBlank(line.substr(3))) return DesignerLine::kEnd;
  return std::nullopt;
}

bool OpensDesignerBlock(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  const std::string_view first = bytes.substr(0, 256);
  const std::string_view line = Unindented(first.substr(0, first.find('\n')));
  return BeginsWithWord(line, "VERSION") || BeginsWithWord(line, "BEGIN");
}

}  // namespace tarnel::cli
