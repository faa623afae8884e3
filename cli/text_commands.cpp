// expand, fields, chars and swapcase: the general string routines over
// lines of files.
#include "commands.h"

namespace tarnel::cli {
namespace {

// ---- expand: every tab to N spaces (EXPANDTABS) ----

class ExpandWorker : public FilterWorker {
 public:
  ExpandWorker(PrefixStyle prefix, uint16_t width) : FilterWorker(prefix), width_(static_cast<int16_t>(width)) {}

 protected:
  void FilterLine(const Chunk& chunk, const Line& line, ChunkResult& result) override {
    AppendPrefix(result.out, chunk, line.number);
    HostString text = host_.Line(line.text);
    HostString expanded = EXPANDTABS(text, &width_);
    if (expanded == text) {
      result.out += line.text;  // no tab
    } else if (expanded == nullptr) {
      // An empty line, or one whose expansion would not fit a string.
      if (!line.text.empty()) {
        AppendLineMessage(result.messages, *chunk.input, line.number,
                          "line longer than 65,535 bytes with its tabs expanded passed through unchanged");
      }
      result.out += line.text;
    } else {
      result.out += host_.Text(expanded);
      host_.Release(expanded);
    }
    result.out += line.end;
  }

 private:
  int16_t width_;
};

class ExpandJob : public FilterJob {
 public:
  ExpandJob(RunOptions run, FilterOptions filter, uint16_t width) : FilterJob(std::move(run), filter), width_(width) {}
  std::unique_ptr<ChunkWorker> MakeWorker() override { return std::make_unique<ExpandWorker>(prefix(), width_); }

 private:
  uint16_t width_;
};

// ---- fields: the fields of each line (PARSESTRING) ----

class FieldsWorker : public FilterWorker {
 public:
  FieldsWorker(PrefixStyle prefix, const FieldsOptions& options)
      : FilterWorker(prefix), options_(options), delimiters_(host_.NewString(options.delimiters)) {}

 protected:
  void FilterLine(const Chunk& chunk, const Line& line, ChunkResult& result) override {
    AppendPrefix(result.out, chunk, line.number);
    HostString text = host_.Line(line.text);
    int16_t cursor = 0;
    unsigned number = 0;
    bool first = true;
    for (size_t calls = 0; calls <= line.text.size(); ++calls) {
      HostString field = PARSESTRING(&cursor, text, delimiters_);
      if (field == nullptr) break;
      ++number;
      if (Wanted(number)) {
        if (!first) result.out += options_.separator;
        result.out += host_.Text(field);
        first = false;
      }
      host_.Release(field);
      if (cursor == 0) break;
    }
    result.out += line.end;
  }

 private:
  bool Wanted(unsigned number) const {
    if (options_.fields.empty()) return true;
    for (unsigned wanted : options_.fields) {
      if (wanted == number) return true;
    }
    return false;
  }

  const FieldsOptions& options_;
  HostString delimiters_;
};

class FieldsJob : public FilterJob {
 public:
  FieldsJob(RunOptions run, FilterOptions filter, FieldsOptions fields)
      : FilterJob(std::move(run), filter), fields_(std::move(fields)) {}
  std::unique_ptr<ChunkWorker> MakeWorker() override { return std::make_unique<FieldsWorker>(prefix(), fields_); }

 private:
  FieldsOptions fields_;
};

// ---- chars: how often a byte occurs in each line and where last (INCOUNT, INSTRB) ----

class CharsWorker : public FilterWorker {
 public:
  CharsWorker(PrefixStyle prefix, bool counting, char character)
      : FilterWorker(prefix), counting_(counting), character_(host_.NewString(std::string_view(&character, 1))) {}

 protected:
  void FilterLine(const Chunk& chunk, const Line& line, ChunkResult& result) override {
    HostString text = host_.Line(line.text);
    // Counts and positions are 16-bit; up to 65,535 they read unsigned.
    const uint16_t count = static_cast<uint16_t>(INCOUNT(text, character_));
    if (counting_) {
      static_cast<CountResult&>(result).count += count;
      return;
    }
    const uint16_t last = static_cast<uint16_t>(INSTRB(text, character_));
    AppendPrefix(result.out, chunk, line.number);
    result.out += std::to_string(count);
    result.out += '\t';
    result.out += std::to_string(last);
    result.out += line.end;
  }

  // A line too long to count still gets its output line, "-" for both
  // numbers, so that output lines stay in step with input lines.
  void PassLong(const Chunk& chunk, const LongPiece& piece, ChunkResult& result) override {
    if (piece.first_piece) {
      AppendLineMessage(result.messages, *chunk.input, piece.number, "line longer than 65,535 bytes not counted");
      if (!counting_) {
        AppendPrefix(result.out, chunk, piece.number);
        result.out += "-\t-";
      }
    }
    if (!counting_ && piece.last_piece) result.out += piece.end;
  }

 private:
  bool counting_;
  HostString character_;
};

class CharsJob : public FilterJob {
 public:
  CharsJob(RunOptions run, FilterOptions filter, CountOptions count, char character)
      : FilterJob(std::move(run), filter), count_(count), character_(character), tally_(count.total) {}

  std::unique_ptr<ChunkWorker> MakeWorker() override {
    return std::make_unique<CharsWorker>(prefix(), count_.count, character_);
  }
  std::unique_ptr<ChunkResult> MakeResult() override { return std::make_unique<CountResult>(); }

 protected:
  void TextFinished(const Chunk& chunk, ChunkResult& result) override {
    if (count_.count) {
      tally_.Add(chunk, static_cast<CountResult&>(result).count, prefix().name, standard_output(),
                 prefix().null_after_name);
    }
  }
  void InputFailed(const Chunk&) override { tally_.Drop(); }
  void AllFinished() override {
    if (count_.count) tally_.AllFinished(standard_output());
  }

 private:
  CountOptions count_;
  char character_;
  Tally tally_;
};

// ---- swapcase: the case of every letter swapped (RCASE) ----

class SwapCaseWorker : public FilterWorker {
 public:
  using FilterWorker::FilterWorker;

 protected:
  // The chunk's code page, asked once for all its lines. Bytes that might
  // be of another code page are not swapped: a wrong guess would change
  // the second bytes of characters, or leave letters as they were.
  void Process(const Chunk& chunk, ChunkResult& result) override {
    if (!result.code_page.sure) {
      Refuse(chunk, result);
      return;
    }
    code_page_ = tarnel_code_page();
    FilterWorker::Process(chunk, result);
  }

  void FilterLine(const Chunk& chunk, const Line& line, ChunkResult& result) override {
    AppendPrefix(result.out, chunk, line.number);
    const uint32_t code_page = code_page_;
    if (code_page == TARNEL_CODE_PAGE_SINGLE_BYTE || code_page == 1252) {
      for (const char byte : line.text) result.out += Swapped(static_cast<unsigned char>(byte));
    } else {
      SwapCharacters(line.text, code_page == TARNEL_CODE_PAGE_UTF8, result.out);
    }
    result.out += line.end;
  }

 private:
  static void Refuse(const Chunk& chunk, ChunkResult& result) {
    std::string message = chunk.input->name;
    if (!(chunk.first && chunk.last)) {
      const std::string_view bytes = chunk.bytes;
      const uint64_t last = chunk.first_line + CountLineFeeds(bytes) - (!bytes.empty() && bytes.back() == '\n' ? 1 : 0);
      message += ": lines " + std::to_string(chunk.first_line) + "-" + std::to_string(last);
    }
    // What the bytes were read as for the commands that change nothing.
    const uint32_t guess = result.code_page.code_page;
    message += guess == TARNEL_CODE_PAGE_SINGLE_BYTE ? ": cannot tell whether this is single-byte text or two-byte text"
               : guess == TARNEL_CODE_PAGE_SHIFT_JIS ? ": cannot tell for sure whether this is cp932 or single-byte text"
                                                     : ": cannot tell for sure whether this is cp936, cp949 or cp950 text or single-byte";
    message += "; not swapped: name its code page with --encoding (bytes, cp1252, cp932, cp936, cp949, cp950 or utf-8)";
    AppendMessage(result.messages, message);
    result.failed = true;
    result.refused = true;
  }

  static char Swapped(unsigned code) { return static_cast<char>(RCASE(static_cast<int16_t>(code))); }

  // Under a code page of characters of more than one byte: the letters a to
  // z and A to Z, and in UTF-8 the letters U+00C0 to U+00FF, which RCASE
  // pairs as it pairs those bytes of a single-byte file. A byte from 0x80 up
  // that is a character of its own is no letter here (a half-width katakana,
  // or a byte that begins no character), and no byte inside a character of
  // more than one byte is touched.
  static void SwapCharacters(std::string_view text, bool utf8, std::string& out) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0; i < text.size();) {
      const size_t length = tarnel_character_length(bytes + i, text.size() - i);
      if (length == 1) {
        out += bytes[i] < 0x80 ? Swapped(bytes[i]) : static_cast<char>(bytes[i]);
      } else if (utf8 && length == 2 && bytes[i] == 0xC3) {
        // U+00C0 to U+00FF: C3 and 0x80 plus the code point's low six bits.
        const unsigned swapped = static_cast<unsigned char>(Swapped(0xC0u + (bytes[i + 1] & 0x3Fu)));
        out += static_cast<char>(0xC3);
        out += static_cast<char>(0x80u | (swapped & 0x3Fu));
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
    }
  }

  uint32_t code_page_ = TARNEL_CODE_PAGE_SINGLE_BYTE;
};

class SwapCaseJob : public FilterJob {
 public:
  using FilterJob::FilterJob;
  std::unique_ptr<ChunkWorker> MakeWorker() override { return std::make_unique<SwapCaseWorker>(prefix()); }
};

}  // namespace

int RunExpand(RunOptions run, FilterOptions filter, uint16_t width) {
  return ExpandJob(std::move(run), filter, width).Run();
}

int RunFields(RunOptions run, FilterOptions filter, FieldsOptions fields) {
  return FieldsJob(std::move(run), filter, std::move(fields)).Run();
}

int RunChars(RunOptions run, FilterOptions filter, CountOptions count, char character) {
  return CharsJob(std::move(run), filter, count, character).Run();
}

int RunSwapCase(RunOptions run, FilterOptions filter) { return SwapCaseJob(std::move(run), filter).Run(); }

}  // namespace tarnel::cli
