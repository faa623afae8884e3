#include "workloads.h"

#include <array>
#include <initializer_list>
#include <random>
#include <string_view>

namespace tarnel::bench {
namespace {

constexpr std::array<std::string_view, 28> kNames = {
    "total", "count",  "index",    "i",       "j",      "n",          "strName", "sLine",  "nPos",    "rs",
    "frmMain", "Text1", "lblStatus", "Customer", "Amount", "Qty",      "Price",   "Premium", "Remark", "ErrorCode",
    "Record", "Item",  "Result",   "buffer",  "key",    "Value",      "subtotal", "Totals"};
constexpr std::array<std::string_view, 9> kSuffixes = {"", "", "", "", "$", "%", "&", "!", "#"};
constexpr std::array<std::string_view, 7> kTypes = {"Integer", "Long", "String", "Double", "Boolean", "Variant",
                                                    "Currency"};
constexpr std::array<std::string_view, 9> kFunctions = {"Len",   "Left$", "Mid$",     "Trim$", "UCase$",
                                                        "Val", "CStr",  "InStr", "Format$"};
constexpr std::array<std::string_view, 24> kWords = {
    "the", "total", "of", "order", "is", "not", "yet", "kept", "check", "value", "it's", "error:",
    "stock", "for", "each", "line", "a", "remark", "first", "last", "zero", "empty", "again", "here"};
constexpr std::array<std::string_view, 6> kOperators = {" + ", " - ", " * ", " / ", " & ", " \\ "};
constexpr std::array<std::string_view, 5> kComparisons = {" = ", " < ", " > ", " <> ", " >= "};

// The parts one after another. A braced list is read left to right, so the
// random choices inside it are made in the order written, whatever the
// compiler.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

class Writer {
 public:
  explicit Writer(uint64_t seed) : random_(seed) {}

  size_t Pick(size_t n) { return static_cast<size_t>(random_() % n); }
  bool Chance(unsigned percent) { return Pick(100) < percent; }
  template <size_t N>
  std::string_view From(const std::array<std::string_view, N>& list) {
    return list[Pick(N)];
  }

  std::string Name() { return std::string(From(kNames)); }
  std::string Variable() { return Cat({Name(), From(kSuffixes)}); }

  std::string Words(size_t most) {
    std::string text(From(kWords));
    for (size_t n = Pick(most); n > 0; --n) text += Cat({" ", From(kWords)});
    return text;
  }

  std::string Literal() {
    if (Chance(8)) return "\"\"";
    std::string words = Words(3);
    if (Chance(20)) words = Cat({"say \"\"", words, "\"\""});
    if (Chance(10)) words += ": ' ";
    return Cat({"\"", words, "\""});
  }

  std::string Number() {
    switch (Pick(5)) {
      case 0: return std::to_string(Pick(1000));
      case 1: return Cat({".", std::to_string(Pick(10))});
      case 2: return Cat({"&H", std::string(1, "0123456789ABCDEF"[Pick(16)]), "F"});
      case 3: return Cat({std::to_string(Pick(100)), "&"});
      default: return Cat({std::to_string(Pick(10)), ".", std::to_string(Pick(100))});
    }
  }

  std::string Term() {
    switch (Pick(6)) {
      case 0:
      case 1: return Variable();
      case 2: return Number();
      case 3: return Literal();
      case 4: return Cat({From(kFunctions), "(", Variable(), ")"});
      default: return Cat({Name(), ".", Name()});
    }
  }

  std::string Expression() {
    std::string text = Term();
    for (size_t n = Pick(3); n > 0; --n) text += Cat({From(kOperators), Term()});
    return text;
  }

  std::string Comparison() { return Cat({Variable(), From(kComparisons), Term()}); }
  std::string Condition() { return Chance(25) ? Cat({Comparison(), " And ", Comparison()}) : Comparison(); }

  std::string Statement() {
    switch (Pick(14)) {
      case 0: return Cat({"Dim ", Name(), " As ", From(kTypes)});
      case 1: return Cat({"If ", Condition(), " Then ", Variable(), " = ", Term()});
      case 2: return Cat({"If ", Condition(), " Then"});
      case 3: return Chance(50) ? "End If" : "Else";
      case 4: return Cat({"For ", Name(), " = 1 To ", Term()});
      case 5: return Cat({"Next ", Name()});
      case 6: return Cat({"Call ", Name(), "(", Term(), ", ", Term(), ")"});
      case 7: return Cat({"MsgBox ", Literal(), " & ", Variable()});
      case 8: return Cat({"Debug.Print ", Expression(), "; ", Literal()});
      case 9: return Cat({Name(), ".", Name(), " = ", Expression()});
      case 10: return Chance(50) ? Cat({"Do While ", Condition()}) : "Loop";
      default: return Cat({Variable(), " = ", Expression()});
    }
  }

  std::string Comment() { return Chance(90) ? Cat({"' ", Words(6)}) : Cat({"Rem ", Words(5)}); }

  std::string TypicalLine() {
    if (Chance(5)) return "";
    std::string line;
    const bool tabs = Chance(30);
    for (size_t level = Pick(4); level > 0; --level) line += tabs ? "\t" : "    ";
    if (Chance(10)) return line + Comment();
    line += Statement();
    if (Chance(20)) {
      for (size_t n = 1 + Pick(2); n > 0; --n) line += Cat({": ", Statement()});
    }
    if (Chance(25)) line += Cat({std::string(1 + Pick(3), ' '), Comment()});
    return line;
  }

  std::string PathPart() {
    std::string part = Name();
    if (Chance(30)) part += Cat({"_", Name()});
    if (Chance(20)) part += ".bas";
    return part;
  }

 private:
  std::mt19937_64 random_;
};

}  // namespace

std::vector<std::string> TypicalLines(size_t count, uint64_t seed) {
  Writer writer(seed);
  std::vector<std::string> lines;
  lines.reserve(count);
  while (lines.size() < count) lines.push_back(writer.TypicalLine());
  return lines;
}

std::string LongLine(size_t length, uint64_t seed) {
  Writer writer(seed + length);
  const std::string comment = Cat({" ' the ", kLongWord, " "});
  std::string line = writer.Statement();
  // No statement is near 400 bytes long, so the comment always fits whole.
  while (line.size() + comment.size() + 400 < length) {
    line += writer.Chance(12) ? ":\t" : ": ";
    line += writer.Statement();
  }
  line += comment;
  while (line.size() < length) line += Cat({writer.Words(3), " "});
  line.resize(length);
  return line;
}

std::string LongLiteralLine(size_t length, uint64_t seed) {
  Writer writer(seed + length + 1);
  std::string line = "s = \"";
  while (line.size() + 40 < length) {
    line += writer.Words(4);
    line += writer.Chance(20) ? Cat({" \"\"", writer.Words(1), "\"\" "}) : " ";
  }
  while (line.size() + 1 < length) line += '.';
  line += '"';
  return line;
}

std::vector<std::string> TypicalPaths(size_t count, uint64_t seed) {
  Writer writer(seed + 2);
  std::vector<std::string> paths;
  paths.reserve(count);
  while (paths.size() < count) {
    std::string path = writer.Chance(80) ? "C:\\" : "\\\\server\\share\\";
    const size_t wanted = 20 + writer.Pick(61);
    while (path.size() < wanted) path += Cat({writer.PathPart(), "\\"});
    if (writer.Chance(50)) path.pop_back();
    paths.push_back(path);
  }
  return paths;
}

std::string LongPath(size_t length, bool trailing_backslash, uint64_t seed) {
  Writer writer(seed + length + 3);
  std::string path = "C:\\";
  while (path.size() < length) path += Cat({writer.PathPart(), "\\"});
  path.resize(length);
  if (trailing_backslash) {
    path.back() = '\\';
  } else if (path.back() == '\\') {
    path.back() = 'x';
  }
  return path;
}

}  // namespace tarnel::bench
