// The Windows build of the command has no PCRE2, which is not built for
// mingw-w64: grep -E and -F are refused (exit 2) before a run begins, so
// the patterns are never compiled.
#include <stdexcept>

#include "patterns.h"

namespace tarnel::cli {
namespace {

[[noreturn]] void NotInThisBuild() { throw std::logic_error("patterns are not in the Windows build"); }

}  // namespace

std::optional<std::string> CheckPattern(const std::string&, const PatternOptions&) {
  return std::string("-E and -F are not in the Windows build of tarnel, which has no PCRE2");
}

std::string LiteralOf(std::string_view, bool) { NotInThisBuild(); }
std::vector<std::string> LiteralsOf(std::string_view, bool) { NotInThisBuild(); }

Patterns::Patterns(const std::vector<std::string>&, const PatternOptions&) { NotInThisBuild(); }
Patterns::~Patterns() = default;
void Patterns::StartChunk(std::string_view) { NotInThisBuild(); }
size_t Patterns::Next(std::string_view, size_t) { NotInThisBuild(); }
bool Patterns::Accepts(std::string_view, size_t) const { NotInThisBuild(); }
bool Patterns::MayHold(std::string_view) const { NotInThisBuild(); }
bool Patterns::Find(std::string_view, size_t, size_t&, size_t&) { NotInThisBuild(); }

}  // namespace tarnel::cli
