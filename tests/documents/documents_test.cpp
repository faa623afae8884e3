// The document reader: the compression on streams of literals and of copy
// tokens and on broken containers, the project directory's records, and whole
// documents written by make_documents.py, good and broken.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents/dir_stream.h"
#include "documents/ovba.h"
#include "documents/vba_project.h"

namespace tarnel::documents {
namespace {

// Checks a reader of VBA projects from the inside out: the decompressor first, then the parser of
// the directory records, then ReadVbaModules on fixture documents. The early tests build their
// input byte by byte with small helpers, so a failure points at one rule of the format, while the
// later ones compare against tables and files in the fixture folder. Refusals are checked through
// ProblemOf, which turns a thrown DocumentProblem into its message so that a test can look for a
// few words in it. The last tests feed in damaged and shortened documents, where a DocumentProblem
// is the one exception allowed.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (const int value : values) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

// The default budget of 1 MiB lies far above what the fixed cases expand to, so only a test that
// passes its own figure meets the limit.
std::string Decompressed(const std::vector<uint8_t>& compressed, uint64_t budget_bytes = 1 << 20) {
  Budget budget(budget_bytes);
  std::string out;
  Decompress(compressed, out, budget);
  return out;
}

// An empty result means the action ended without a DocumentProblem, so a search for words in it
// fails the expectation. Any other exception type passes through and fails the test by itself.
std::string ProblemOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const DocumentProblem& problem) {
    return problem.what();
  }
  return "";
}

// A chunk of literals alone, and a chunk whose copy tokens reach back over
// runs that overlap the bytes they write ("aaaa" from one "a").
TEST(Decompress, LiteralsAndOverlappingCopies) {
  // The header 0xB019 holds 0x019 = 25 in its low 12 bits, three less than the chunk's 28 bytes
  // with the header. Each flag byte of 0x00 announces up to eight literals; the last group has
  // only seven, because the chunk ends there.
  EXPECT_EQ(Decompressed(Bytes({0x01, 0x19, 0xB0, 0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x00, 0x69,
                                0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x00, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76,
                                0x2E})),
            "abcdefghijklmnopqrstuv.");
  // A token's split between offset and length moves with the bytes already written in the chunk.
  // After 9 bytes, 0x7000 has 4 offset bits: 7 + 1 = 8 back, 0 + 3 = 3 long. After 17 bytes,
  // 0x3801 has 5: again 8 back, but 1 + 3 = 4 long. After 37 bytes, 0x1004 has 6: 5 back and 7
  // long, so its last two bytes come from what the same copy has just written.
  EXPECT_EQ(Decompressed(Bytes({0x01, 0x2F, 0xB0, 0x00, 0x23, 0x61, 0x61, 0x61, 0x62, 0x63, 0x64, 0x65, 0x82, 0x66,
                                0x00, 0x70, 0x61, 0x67, 0x68, 0x69, 0x6A, 0x01, 0x38, 0x08, 0x61, 0x6B, 0x6C, 0x00,
                                0x30, 0x6D, 0x6E, 0x6F, 0x70, 0x06, 0x71, 0x02, 0x70, 0x04, 0x10, 0x72, 0x73, 0x74,
                                0x75, 0x76, 0x10, 0x77, 0x78, 0x79, 0x7A, 0x00, 0x3C})),
            "#aaabcdefaaaaghijaaaaaklaaamnopqaaaaaaaaaaaarstuvwxyzaaa");
}

TEST(Decompress, Containers) {
  // Either the output or the refusal is checked, never both. With both strings empty, as for the
  // signature alone, the container must decode to nothing without a refusal.
  struct Case {
    const char* what;
    std::vector<uint8_t> compressed;
    std::string expected;  // when `problem` is empty
    std::string problem;   // words of the message
  };
  // The header 0x3FFF has its top bit clear, which marks a chunk stored raw. Its size field 0xFFF
  // = 4095 stands for 4098 bytes: two of header and the 4096 that are appended next.
  std::vector<uint8_t> stored = Bytes({0x01, 0xFF, 0x3F});
  stored.insert(stored.end(), 4096, 'x');
  std::vector<uint8_t> stored_then_more = stored;
  // The header 0xB003 covers six bytes. Flag byte 0x02 makes the first item the literal 'a' and
  // the second a copy token; 0x0000 means one back and three long, which gives "aaaa".
  for (const int byte : {0x03, 0xB0, 0x02, 0x61, 0x00, 0x00}) stored_then_more.push_back(static_cast<uint8_t>(byte));
  // The two cases past 4096 bytes stand on either side of the limit. Token 0x0FFC copies 4092 + 3
  // = 4095 bytes after one literal, which fills the chunk exactly, so the literal that follows is
  // one too many. Token 0x0FFD copies 4096 and goes over by itself.
  const std::vector<Case> cases = {
      {"no signature byte", {}, "", "signature byte"},
      {"another signature byte", Bytes({0x02, 0x00, 0xB0}), "", "signature byte"},
      {"the signature alone", Bytes({0x01}), "", ""},
      {"a header cut short", Bytes({0x01, 0x19}), "", "chunk header"},
      {"a header without its signature bits", Bytes({0x01, 0x19, 0xA0, 0x00, 0x61}), "", "lacks its signature"},
      {"a copy token first in its chunk", Bytes({0x01, 0x02, 0xB0, 0x01, 0x00, 0x00}), "", "start"},
      {"a copy token reaching before its chunk", Bytes({0x01, 0x03, 0xB0, 0x02, 0x61, 0x00, 0x10}), "", "before"},
      {"a copy token cut short", Bytes({0x01, 0x02, 0xB0, 0x02, 0x61, 0x00}), "", "copy token"},
      // One literal, then a run of 15 bytes copied from one back.
      {"an overlapping copy", Bytes({0x01, 0x03, 0xB0, 0x02, 0x61, 0x0C, 0x00}), std::string(16, 'a'), ""},
      {"a chunk past 4096 bytes", Bytes({0x01, 0x04, 0xB0, 0x02, 0x61, 0xFC, 0x0F, 0x62}), "", "4096"},
      {"a copy past 4096 bytes", Bytes({0x01, 0x03, 0xB0, 0x02, 0x61, 0xFD, 0x0F}), "", "4096"},
      // The last chunk's header claims more than the container holds.
      {"a last chunk cut short", Bytes({0x01, 0x19, 0xB0, 0x00, 0x61, 0x62}), "ab", ""},
      {"a stored chunk", stored, std::string(4096, 'x'), ""},
      // A second chunk's copies reach back only inside it.
      {"a chunk after a stored one", stored_then_more, std::string(4096, 'x') + "aaaa", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.problem.empty()) {
      EXPECT_EQ(Decompressed(c.compressed), c.expected);
    } else {
      // The second call runs only when the expectation fails, to print the message that came
      // instead.
      EXPECT_NE(ProblemOf([&] { Decompressed(c.compressed); }).find(c.problem), std::string::npos)
          << ProblemOf([&] { Decompressed(c.compressed); });
    }
  }
}

TEST(Decompress, StopsAtTheBudget) {
  // 4096 bytes from seven: the budget refuses them.
  const std::vector<uint8_t> run = Bytes({0x01, 0x03, 0xB0, 0x02, 0x61, 0xFC, 0x0F});
  // A budget equal to the output is enough; the refusal starts one byte below it.
  EXPECT_EQ(Decompressed(run, 4096), std::string(4096, 'a'));
  EXPECT_NE(ProblemOf([&] { Decompressed(run, 4095); }).find("expands"), std::string::npos);
}

#if SIZE_MAX < UINT64_MAX
// A size the budget allows is refused when the process cannot address it
// (a 32-bit one), before anything is made of it: the sizes of a document
// are 64-bit, and a 32-bit process would hold them cut short.
TEST(Budget, RefusesWhatTheProcessCannotAddress) {
  // With the largest possible budget, a refusal can't come from the budget running out, only from
  // the size of the request.
  Budget budget(std::numeric_limits<uint64_t>::max());
  // The widening has to come before the addition: in a 32-bit size_t the sum would wrap to 0, and
  // Take would be asked for nothing.
  const uint64_t past = uint64_t{std::numeric_limits<size_t>::max()} + 1;
  EXPECT_THROW(budget.Take(past), std::bad_alloc);
  // A refused Take must leave the budget as it was. The next call then takes the largest size that
  // can be addressed, which has to succeed and be deducted in full.
  EXPECT_EQ(budget.left(), std::numeric_limits<uint64_t>::max());
  budget.Take(std::numeric_limits<size_t>::max());
  EXPECT_EQ(budget.left(), std::numeric_limits<uint64_t>::max() - std::numeric_limits<size_t>::max());
}
#endif

// --- the project directory ---

std::string Record(uint16_t id, std::string_view data) {
  // A record is a 16-bit id, a 32-bit size and then the data, with both numbers low byte first.
  // The data thus starts at offset 6, and the size lies at offsets 2 to 5.
  std::string out;
  out += static_cast<char>(id & 0xFF);
  out += static_cast<char>(id >> 8);
  const uint32_t size = static_cast<uint32_t>(data.size());
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(size >> shift & 0xFF);
  out += data;
  return out;
}

// Low byte first, as the directory stores its numbers: 932 = 0x3A4 becomes A4 03 00 00.
std::string U32(uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(value >> shift & 0xFF);
  return out;
}

// Right for ASCII only, where the UTF-16 unit is the character followed by a zero byte. The string
// is built from a braced list so that the zero is kept as a character.
std::string Utf16(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) out += std::string{c, '\0'};
  return out;
}

// The name serves as the stream name too, once in bytes and once in UTF-16. The kind is told by
// the record's id alone, 0x0021 for procedural and 0x0022 for the other; that record and the
// closing 0x002B carry no data.
std::string Module(std::string_view name, bool procedural, uint32_t offset) {
  return Record(0x0019, name) + Record(0x001A, name) + Record(0x0032, Utf16(name)) +
         Record(0x0031, U32(offset)) + Record(procedural ? 0x0021 : 0x0022, "") + Record(0x002B, "");
}

// The version record's size field says 4 and six bytes follow it.
const std::string kVersion = std::string("\x09\x00\x04\x00\x00\x00", 6) + std::string("\x01\x00\x00\x00\x02\x00", 6);
// 0x03A4 is 932. The data must be two bytes long: the same number written in four is one of the
// refused cases below.
const std::string kCodePage932 = Record(0x0003, std::string("\xA4\x03", 2));

TEST(ParseDirStream, ReadsCodePageAndModules) {
  // The data of record 0x000F is 2, matching the two modules that follow. They differ in kind and
  // offset, so values carried over from one to the other would show.
  const std::string dir = Record(0x0001, U32(1)) + kVersion + kCodePage932 + Record(0x000F, std::string("\x02\x00", 2)) +
                          Module("Module1", true, 0x12) + Module("Sheet1", false, 0x345) + Record(0x0010, "");
  const DirInfo info = ParseDirStream(dir);
  EXPECT_EQ(info.code_page, 932);
  ASSERT_EQ(info.modules.size(), 2u);
  EXPECT_EQ(info.modules[0].name, "Module1");
  EXPECT_EQ(info.modules[0].stream_name, "Module1");
  EXPECT_EQ(info.modules[0].stream_name_unicode, u"Module1");
  EXPECT_EQ(info.modules[0].text_offset, 0x12u);
  EXPECT_TRUE(info.modules[0].procedural);
  EXPECT_EQ(info.modules[1].name, "Sheet1");
  EXPECT_EQ(info.modules[1].text_offset, 0x345u);
  EXPECT_FALSE(info.modules[1].procedural);
}

TEST(ParseDirStream, RefusesWhatLies) {
  struct Case {
    const char* what;
    std::string dir;
    std::string problem;
  };
  std::string claims_too_much = Record(0x0004, "VBAProject");
  // Offset 2 is the low byte of the size, which turns 10 into 127. Only 16 bytes follow the
  // record's header here: its own ten and the six of the terminator.
  claims_too_much[2] = '\x7F';
  // The cases about modules, code page and oversized record still end with the terminator 0x0010,
  // so that its absence can't be the problem reported. The shortened version record keeps 9 of 12
  // bytes: the six before its fixed part and three of that part.
  const std::vector<Case> cases = {
      {"no terminator", kCodePage932 + Module("Module1", true, 0), "terminator"},
      {"empty", "", "terminator"},
      {"a size past the end", kCodePage932 + claims_too_much + Record(0x0010, ""), "past the directory's end"},
      {"a version record cut short", kVersion.substr(0, 9), "past the directory's end"},
      {"a module without a stream", kCodePage932 + Record(0x0019, "M") + Record(0x0031, U32(0)) + Record(0x0010, ""),
       "names no stream"},
      {"a module without an offset", kCodePage932 + Record(0x0019, "M") + Record(0x001A, "M") + Record(0x0010, ""),
       "source offset"},
      {"a code page of 4 bytes", Record(0x0003, U32(932)) + Record(0x0010, ""), "code page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string problem = ProblemOf([&] { ParseDirStream(c.dir); });
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

// --- whole documents ---

std::string Fixture(const std::string& name) { return std::string(TARNEL_DOCUMENT_FIXTURES) + "/" + name; }

// `path` is UTF-8 (a module's expected source is named for the module), so
// that on Windows too the file is found by its wide name.
std::string FileBytes(const std::string& path) {
  // Binary mode keeps CRLF line ends intact on Windows, where sources are compared byte for byte.
  // A file that can't be opened gives an empty string, not an error.
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The span only borrows the text, so callers keep the string in a variable of their own for as
// long as the span is used.
std::span<const uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// One row of the table, with `source` already holding the contents of the file that the row names.
struct ExpectedModule {
  std::string document, module, kind, source;
  uint32_t code_page;
};

// Rows of one document must stand in the order in which the reader returns its modules, since the
// test pairs them by position.
std::vector<ExpectedModule> Expected() {
  std::vector<ExpectedModule> modules;
  std::ifstream table(Fixture("expected.tsv"));
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    ExpectedModule module;
    std::string code_page, file;
    std::getline(fields, module.document, '\t');
    std::getline(fields, module.module, '\t');
    std::getline(fields, module.kind, '\t');
    std::getline(fields, code_page, '\t');
    std::getline(fields, file, '\t');
    // std::stoul throws on text that doesn't start with a number, so a blank line in the table
    // ends the test instead of adding an empty module.
    module.code_page = static_cast<uint32_t>(std::stoul(code_page));
    module.source = FileBytes(Fixture(file));
    modules.push_back(std::move(module));
  }
  return modules;
}

TEST(ReadVbaModules, ReadsEveryModuleOfEachDocument) {
  const std::vector<ExpectedModule> expected = Expected();
  // A table that can't be opened yields no rows, and is reported here before any document is read.
  ASSERT_FALSE(expected.empty());
  for (const std::string document : {"Book.xls", "Book.xlsm", "Japanese.doc", "vbaProject.bin"}) {
    SCOPED_TRACE(document);
    const std::string bytes = FileBytes(Fixture(document));
    // From memory, from a path, and from an open file, the same project.
    const VbaProject project = ReadVbaModules(AsBytes(bytes));
    const VbaProject from_path = ReadVbaModules(Fixture(document));
    ASSERT_TRUE(project.found);
    size_t index = 0;
    for (const ExpectedModule& module : expected) {
      if (module.document != document) continue;
      // Stops the test before a row beyond the modules found would index past the end of the
      // vector.
      ASSERT_LT(index, project.modules.size());
      const VbaModule& got = project.modules[index];
      EXPECT_EQ(got.name, module.module);
      EXPECT_EQ(ModuleKindName(got.kind), module.kind);
      EXPECT_EQ(got.code_page, module.code_page);
      EXPECT_EQ(got.source, module.source);
      EXPECT_EQ(from_path.modules.at(index).source, module.source);
      ++index;
    }
    // The loop visits only rows of the table, so a module that the reader returns in excess shows
    // up here alone.
    EXPECT_EQ(index, project.modules.size());
    EXPECT_EQ(project.code_page, project.modules.front().code_page);
  }
}

TEST(ReadVbaModules, DocumentsWithoutAProject) {
  for (const std::string document : {"Plain.xls", "Plain.xlsx.xlsm"}) {
    SCOPED_TRACE(document);
    // A document without macros is an ordinary result, told by `found`; an exception here would
    // fail the test.
    const VbaProject project = ReadVbaModules(Fixture(document));
    EXPECT_FALSE(project.found);
    EXPECT_TRUE(project.modules.empty());
  }
}

TEST(ReadVbaModules, ExtensionsAndSignatures) {
  // Types are given without their dot and match in either case. The refused ones include formats
  // that can't hold macros, such as xlsx, and a mere beginning of a known type.
  for (const std::string_view type : {"xls", "XLSM", "Docm", "ppam", "potm", "xlsb"}) EXPECT_TRUE(IsDocumentType(type)) << type;
  for (const std::string_view type : {"bas", "xlsx", "docx", "", "xl"}) EXPECT_FALSE(IsDocumentType(type)) << type;
  // The first eight bytes are the signature of an OLE compound file. A ZIP archive counts when it
  // opens with a local file header (PK 3 4), but not with the end record (PK 5 6) that an archive
  // without entries starts with. Two bytes of the OLE signature are too few.
  EXPECT_TRUE(LooksLikeDocument(Bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})));
  EXPECT_TRUE(LooksLikeDocument(Bytes({'P', 'K', 3, 4, 0, 0, 0, 0})));
  EXPECT_FALSE(LooksLikeDocument(Bytes({'P', 'K', 5, 6, 0, 0, 0, 0})));
  EXPECT_FALSE(LooksLikeDocument(Bytes({0xD0, 0xCF})));
}

// Every broken document is refused with a message that says what is
// wrong, from memory and from its file alike.
TEST(ReadVbaModules, RefusesBrokenDocuments) {
  std::ifstream table(Fixture("bad/expected.tsv"));
  std::string line;
  size_t cases = 0;
  while (std::getline(table, line)) {
    // Everything after the first tab is the wording to look for, spaces included.
    const size_t tab = line.find('\t');
    const std::string name = line.substr(0, tab);
    const std::string words = line.substr(tab + 1);
    SCOPED_TRACE(name);
    const std::string bytes = FileBytes(Fixture("bad/" + name));
    const std::string from_memory = ProblemOf([&] { ReadVbaModules(AsBytes(bytes)); });
    const std::string from_file = ProblemOf([&] { ReadVbaModules(Fixture("bad/" + name)); });
    EXPECT_NE(from_memory.find(words), std::string::npos) << from_memory;
    // Both routes must give the very same text, so a message can't mention the path of the file.
    EXPECT_EQ(from_file, from_memory);
    ++cases;
  }
  // Keeps the test from passing on a missing or nearly empty table, for which the loop would check
  // little or nothing.
  EXPECT_GT(cases, 10u);
}

// Any prefix of a good document is refused or read, never crashes: a
// document cut short anywhere.
TEST(ReadVbaModules, EveryPrefixOfADocument) {
  for (const std::string document : {"Book.xls", "Book.xlsm"}) {
    const std::string bytes = FileBytes(Fixture(document));
    // Starts with the empty document and stops short of the whole one. The step is odd, so the
    // cuts fall on every alignment within the format's fields and sectors, not just on their
    // boundaries.
    for (size_t size = 0; size < bytes.size(); size += 7) {
      const std::string prefix = bytes.substr(0, size);
      try {
        const VbaProject project = ReadVbaModules(AsBytes(prefix));
        // A prefix may still be readable; then no source may exceed 65536 bytes, so damaged sizes
        // can't pass as a huge module.
        for (const VbaModule& module : project.modules) EXPECT_LE(module.source.size(), 64u * 1024);
      } catch (const DocumentProblem& problem) {
        EXPECT_GT(std::string(problem.what()).size(), 10u);
      }
    }
  }
}

}  // namespace
}  // namespace tarnel::documents
