// The lines grep asks HASTOKEN about: asking only about the candidate lines
// must find exactly the lines that asking about every line finds.
#include "word_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "worker_host.h"

namespace tarnel::cli {
namespace {

struct Found {
  std::vector<std::string> hits;       // "number|text|end" of each line HASTOKEN holds
  std::vector<std::string> long_ones;  // "number|first|last" of each long piece

  bool operator==(const Found&) const = default;
};

std::string Describe(const Line& line) {
  return std::to_string(line.number) + "|" + std::string(line.text) + "|" + std::string(line.end);
}

std::string Describe(const LongPiece& piece) {
  return std::to_string(piece.number) + "|" + std::to_string(piece.first_piece) + "|" +
         std::to_string(piece.last_piece);
}

class CandidateLines : public ::testing::Test {
 protected:
  // HASTOKEN on every line of the chunk, and on the candidate lines only.
  void Compare(const Chunk& chunk, const std::string& word) {
    HostString token = host_.NewString(word);
    Found every, candidates;
    size_t asked = 0;
    ForEachLine(
        chunk,
        [&](const Line& line) {
          if (HASTOKEN(host_.Line(line.text), token) != 0) every.hits.push_back(Describe(line));
        },
        [&](const LongPiece& piece) { every.long_ones.push_back(Describe(piece)); });
    const WordCandidates places(word);
    ForEachCandidateLine(
        chunk, places,
        [&](const Line& line) {
          ++asked;
          if (HASTOKEN(host_.Line(line.text), token) != 0) candidates.hits.push_back(Describe(line));
        },
        [&](const LongPiece& piece) { candidates.long_ones.push_back(Describe(piece)); });
    EXPECT_EQ(candidates, every) << "word \"" << word << "\" in \"" << std::string_view(chunk.bytes).substr(0, 200)
                                 << "\"";
    EXPECT_GE(asked, candidates.hits.size());
    total_hits_ += every.hits.size();
  }

  static Chunk ChunkOf(std::string_view bytes, uint64_t first_line = 1) {
    Chunk chunk;
    chunk.bytes.append(bytes);
    chunk.first_line = first_line;
    return chunk;
  }

  WorkerHost host_;
  size_t total_hits_ = 0;
};

TEST_F(CandidateLines, AgreeWithEveryLineOnTrickyLines) {
  const std::string latin_word = "\xE9t\xE9";  // its case pair is "\xC9T\xC9"
  struct Case {
    std::string bytes;
    std::string word;
  };
  const std::vector<Case> cases = {
      {"total\n", "total"},
      {"x = total", "total"},                        // at the end, no line end
      {"TOTAL = 1\r\nTotal\r\n", "total"},           // case variants, CRLF
      {"subtotal = totals\n", "total"},              // inside longer identifiers
      {"a(total)\n.total!\n", "TOTAL"},              // boundaries on both sides
      {"total$ total% total# total@\n", "total"},    // type suffixes
      {"\"total\"\n", "total"},                      // a quote is no boundary
      {"tot\nal\n", "total"},                        // split over two lines
      {"tot\r\nal total\r\n", "total"},              // after a CRLF
      {"total\r", "total"},                          // a last carriage return
      {"to\rtal\n", "to\rtal"},                      // a CR inside a line
      {"\xC9T\xC9 = 1\n\xE9t\xE9\n", latin_word},    // the high case pairs
      {"\xE9t\xE9x \xC9T\xC9_\n", latin_word},       // high bytes, no boundary
      {"@ ` @x\n", "@"},                             // bytes one bit apart that are no case pair
      {"[a] {a}\n", "[A]"},
      {"ab\n", "abc"},                               // the word longer than the line
      {"abc", "abcd"},
      {"\n\n\r\n", "a"},                             // empty lines
      {"", "a"},                                     // an empty chunk
      {std::string("a\0b a\n", 6), "a"},             // a zero byte is an ordinary byte
      {std::string("x\0total\n", 8), "total"},
      {"t  t t\n", "t"},                             // a one-byte word
      {"tt ttt tt\n", "ttt"},                        // a periodic word
      {"End Sub\nEnd  Sub\nend sub\n", "end sub"},   // a word holding a space
  };
  for (const Case& c : cases) Compare(ChunkOf(c.bytes), c.word);
  Compare(ChunkOf("x\ntotal\n", 41), "total");  // numbering goes on from the chunk's first line
  EXPECT_GE(total_hits_, 20u);
}

TEST_F(CandidateLines, AgreeWithEveryLineOnRandomText) {
  // Bytes chosen to make near misses: the words' letters in both cases,
  // bytes one bit from them, boundaries, line ends and high case pairs.
  const std::string alphabet = std::string("tToOaAlL4\x14 (.$_\r\n\n\xE9\xC9\xE0\xC0", 22) + std::string(1, '\0');
  const std::vector<std::string> words = {"total", "TO", "t", "lot", "tat", "\xE9t", "a.l", "ll"};
  std::mt19937 random(12345);
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    const size_t size = random() % 300;
    for (size_t i = 0; i < size; ++i) bytes += alphabet[random() % alphabet.size()];
    for (const std::string& word : words) Compare(ChunkOf(bytes), word);
  }
  EXPECT_GT(total_hits_, 300u);
}

TEST_F(CandidateLines, AgreeWithEveryLineAroundLongLines) {
  const std::string near_longest(65535 - 6, 'x');
  const std::vector<std::string> chunks = {
      "a total\n" + std::string(70000, 'y') + " total\ntotal b\n",  // a long line between short ones
      near_longest + " total\ntotal\n",                            // the longest line taken
      near_longest + " total1\ntotal\n",                           // one byte more
      std::string(40000, 'z') + "\n" + std::string(40000, 'z') + " total\n",
  };
  for (const std::string& bytes : chunks) Compare(ChunkOf(bytes), "total");
  Chunk begins = ChunkOf(std::string(1000, 'q') + " total\ntotal\n", 7);
  begins.begins_inside_line = true;
  Compare(begins, "total");
  Chunk ends = ChunkOf("total\n" + std::string(1000, 'q') + " total", 7);
  ends.ends_inside_line = true;
  Compare(ends, "total");
  EXPECT_GT(total_hits_, 6u);
}

TEST(LongLineCheck, NeverMissesALineTheRoutinesCannotTake) {
  auto chunk = [](std::string_view bytes) {
    Chunk c;
    c.bytes.append(bytes);
    return c;
  };
  // Sure of short lines: a line feed in every 32 KiB.
  EXPECT_TRUE(HoldsNoLongLine(chunk("")));
  EXPECT_TRUE(HoldsNoLongLine(chunk(std::string(32767, 'a'))));
  std::string short_lines;
  while (short_lines.size() < 300000) short_lines += std::string(30000, 'a') + "\r\n";
  EXPECT_TRUE(HoldsNoLongLine(chunk(short_lines)));
  // Not sure: a line that might be too long, or is.
  EXPECT_FALSE(HoldsNoLongLine(chunk(std::string(65535, 'a'))));
  EXPECT_FALSE(HoldsNoLongLine(chunk(std::string(65536, 'a'))));
  EXPECT_FALSE(HoldsNoLongLine(chunk("x\n" + std::string(65536, 'a') + "\n")));
  for (size_t at = 0; at < 40000; at += 997) {
    const std::string bytes = std::string(at, '\n') + std::string(65536, 'a') + std::string(3000, '\n');
    EXPECT_FALSE(HoldsNoLongLine(chunk(bytes))) << at;
  }
  Chunk split = chunk("abc");
  split.ends_inside_line = true;
  EXPECT_FALSE(HoldsNoLongLine(split));
  split.ends_inside_line = false;
  split.begins_inside_line = true;
  EXPECT_FALSE(HoldsNoLongLine(split));
}

// Chunks cut at every size, from a file read through the reader: lines
// that end and begin at chunk boundaries, and lines split over chunks.
TEST_F(CandidateLines, AgreeWithEveryLineAtChunkBoundaries) {
  std::string text;
  std::mt19937 random(99);
  const std::vector<std::string> pieces = {"total", "Total", "x", " ", "(", "subtotal", "\r\n", "\n", "tot", "al"};
  for (int i = 0; i < 3000; ++i) text += pieces[random() % pieces.size()];
  char path[] = "/tmp/tarnel-word-search-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  for (size_t chunk_bytes : {size_t{16}, size_t{64}, size_t{100}, size_t{1000}, size_t{4096}, kChunkBytes}) {
    InputWalker walker({path});
    ChunkReader reader(walker, chunk_bytes);
    Chunk chunk;
    while (reader.Next(chunk)) {
      ASSERT_EQ(chunk.kind, Chunk::Kind::kText);
      Compare(chunk, "total");
    }
  }
  std::remove(path);
  EXPECT_GT(total_hits_, 500u);
}

// Where TokenRule finds a word, HASTOKEN finds it, and only there: on lines
// of every kind of neighbour, letters of both cases and bytes above 0x7F.
TEST(TokenRule, FindsATokenExactlyWhereTheRoutineDoes) {
  WorkerHost host;
  const TokenRule rule(host);
  std::mt19937 random(7);
  // Letters and common neighbours often, so that many lines hold a word.
  std::string alphabet = "aAbBaAbBaAbB_1\"'<>^ .: .: ";
  for (int byte = 0; byte < 128; byte += 3) alphabet += static_cast<char>(byte == '\n' || byte == 0 ? ' ' : byte);
  for (const int high : {0xC9, 0xE9, 0xD7, 0xF7, 0xFF, 0xDF}) alphabet += static_cast<char>(high);
  const std::vector<std::string> words = {"a", "ab", "AB", "b_", "\xe9", "a.b", ":", "ba"};
  size_t found = 0;
  for (int i = 0; i < 50000; ++i) {
    // Pieces: a word in some case, or any one byte of the alphabet.
    std::string line;
    const size_t size = random() % 8;
    for (size_t k = 0; k < size; ++k) {
      if (random() % 2 == 0) {
        std::string piece = words[random() % words.size()];
        for (char& c : piece) c = random() % 2 == 0 ? static_cast<char>(host.upper()[static_cast<uint8_t>(c)]) : c;
        line += piece;
      } else {
        line += alphabet[random() % alphabet.size()];
      }
    }
    const std::vector<std::string> word = {words[random() % words.size()]};
    const std::vector<WordCandidates> places = {WordCandidates(word.front())};
    HostString token = host.NewString(word.front());
    size_t at = 0, length = 0;
    const bool mine = rule.Next(line, 0, word, places, at, length);
    const bool routine = HASTOKEN(host.Line(line), token) != 0;
    host.Release(token);
    ASSERT_EQ(mine, routine) << "word \"" << word.front() << "\" in \"" << line << "\"";
    if (mine) {
      ++found;
      EXPECT_EQ(length, word.front().size());
      EXPECT_TRUE(rule.StandsAt(line, at, word.front()));
    }
  }
  EXPECT_GT(found, 1500u);
}

}  // namespace
}  // namespace tarnel::cli
