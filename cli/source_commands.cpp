// strip, statements, ids and inquotes: the source-line routines over lines
// of files.
#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "commands.h"

namespace tarnel::cli {

namespace {

// ---- strip: each line without its comment (NOCOMMENT) ----

class StripWorker : public FilterWorker {
 public:
  using FilterWorker::FilterWorker;

 protected:
  void FilterLine(const Chunk& chunk, const Line& line, ChunkResult& result) override {
    AppendPrefix(result.out, chunk, line.number);
    HostString code = NOCOMMENT(host_.Line(line.text));
    result.out += host_.Text(code);
    host_.Release(code);
    result.out += line.end;
  }
};

class StripJob : public FilterJob {
 public:
  using FilterJob::FilterJob;
  std::unique_ptr<ChunkWorker> MakeWorker() override { return std::make_unique<StripWorker>(prefix()); }
};

// ---- statements: one output line per statement (NSTATEMENTS, GETSTATEMENTS) ----

// Whether `text` holds a colon, one or more spaces and a colon. A count
// tells how many statements GETSTATEMENTS stores, which is the number
// NSTATEMENTS gives but for one point: a statement of nothing but spaces
// between two separating colons is counted and not stored. Without those
// bytes there is no such statement, and NSTATEMENTS alone gives the count.
//
// One pass over the line, 64 bytes at a time: with the masks of a window's
// colons and spaces, adding to the spaces' mask a bit at each space behind
// a colon carries through that run of spaces and comes out at the byte
// after it, which is then tested for a colon. A run that reaches the end of
// the window carries into the next one. With `window_readable`, 64 bytes
// may be read from any position of the line, so its last window is
// compared whole and the bytes beyond the line masked off.
bool MayHoldSpacesBetweenColons(std::string_view text, [[maybe_unused]] bool window_readable) {
  uint64_t colon_in_front = 0;  // bit 0: the byte before the window is a colon
  uint64_t run_goes_on = 0;     // 1: the window begins inside a run of spaces behind a colon
  for (size_t at = 0; at < text.size(); at += 64) {
    uint64_t colons = 0;
    uint64_t spaces = 0;
    const size_t held = std::min<size_t>(64, text.size() - at);
#if defined(__SSE2__)
    if (held == 64 || window_readable) {
      for (int part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + 16 * part));
        colons |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':')))))
                  << (16 * part);
        spaces |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')))))
                  << (16 * part);
      }
      if (held < 64) {
        const uint64_t inside = (uint64_t{1} << held) - 1;
        colons &= inside;
        spaces &= inside;
      }
    } else
#endif
    {
      for (size_t i = 0; i < held; ++i) {
        colons |= static_cast<uint64_t>(text[at + i] == ':') << i;
        spaces |= static_cast<uint64_t>(text[at + i] == ' ') << i;
      }
    }
    const uint64_t starts = spaces & ((colons << 1) | colon_in_front);
    // starts and run_goes_on never share bit 0, so one carry comes out at most.
    uint64_t sum;
    const bool carried = __builtin_add_overflow(spaces, starts | run_goes_on, &sum);
    const uint64_t after_runs = sum & ~spaces;
    if ((after_runs & colons) != 0) return true;
    run_goes_on = carried ? 1 : 0;
    colon_in_front = colons >> 63;
  }
  return false;
}

class StatementsWorker : public FilterWorker {
 public:
  StatementsWorker(PrefixStyle prefix, bool counting) : FilterWorker(prefix), counting_(counting) {}

  // Counting prints nothing of the lines, so they go to the routines from
  // a copy of the chunk, in place, without a copy each.
  void Process(const Chunk& chunk, ChunkResult& result) override {
    if (!counting_) {
      FilterWorker::Process(chunk, result);
      return;
    }
    copy_.Fill(chunk);
    uint64_t count = 0;
    ForEachLine(
        copy_,
        [&](const Line& line) {
          // An empty line holds no statement.
          if (line.text.empty()) return;
          HostString text = host_.LineInPlace(copy_.Terminate(line.text));
          const uint16_t counted = static_cast<uint16_t>(NSTATEMENTS(text));
          // Most lines: no statement of spaces between colons can be among
          // fewer than two.
          if (counted < 2) {
            count += counted;
            return;
          }
          Statements(chunk, line, text, counted, true, result);
        },
        [&](const LongPiece& piece) { PassLong(chunk, piece, result); });
    static_cast<CountResult&>(result).count += count;
    host_.CheckReleased(result.messages, result.failed);
  }

 protected:
  void FilterLine(const Chunk& chunk, const Line& line, ChunkResult& result) override {
    HostString text = host_.Line(line.text);
    Statements(chunk, line, text, static_cast<uint16_t>(NSTATEMENTS(text)), false, result);
  }

  void PassLong(const Chunk& chunk, const LongPiece& piece, ChunkResult& result) override {
    if (!counting_) {
      FilterWorker::PassLong(chunk, piece, result);
    } else if (piece.first_piece) {
      AppendLineMessage(result.messages, *chunk.input, piece.number, "line longer than 65,535 bytes not counted");
    }
  }

 private:
  // `text` is the line variable holding `line`, `counted` what NSTATEMENTS
  // gave for it (a count above 32,767 comes back negative; an array cannot
  // hold it); `in_copy`: the line lies in copy_ (its end overwritten, a
  // window readable at any of its bytes).
  void Statements(const Chunk& chunk, const Line& line, HostString text, uint16_t counted, bool in_copy,
                  ChunkResult& result) {
    if (counted == 0) return;
    if (counted > 32767) {
      AppendLineMessage(result.messages, *chunk.input, line.number,
                        counting_ ? "line of more than 32,767 statements not counted"
                                  : "line of more than 32,767 statements passed through unchanged");
      if (!counting_) Pass(chunk, line, result);
      return;
    }
    // A statement of spaces between two separators comes after a statement
    // in front of them, so a count below 2 holds none.
    if (counting_ && (counted < 2 || !MayHoldSpacesBetweenColons(line.text, in_copy))) {
      static_cast<CountResult&>(result).count += counted;
      return;
    }
    HostArray statements = host_.StatementArray(counted);
    const int16_t stored = GETSTATEMENTS(text, statements);
    if (std::optional<vbhost::HostError> error = host_.host().TakeError()) {
      AppendLineMessage(result.messages, *chunk.input, line.number, "internal failure: " + error->message);
      result.failed = true;
      return;
    }
    if (counting_) {
      static_cast<CountResult&>(result).count += static_cast<uint64_t>(stored);
      return;
    }
    for (int16_t i = 1; i <= stored; ++i) {
      AppendPiece(result.out, chunk, line, static_cast<size_t>(i - 1), host_.Text(host_.host().Element(statements, i)));
    }
    if (stored > 0) result.out += line.end;
  }

  void Pass(const Chunk& chunk, const Line& line, ChunkResult& result) {
    AppendPrefix(result.out, chunk, line.number);
    result.out += line.text;
    result.out += line.end;
  }

  bool counting_;
  LineCopy copy_;
};

class StatementsJob : public FilterJob {
 public:
  StatementsJob(RunOptions run, FilterOptions filter, CountOptions count)
      : FilterJob(std::move(run), filter), count_(count), tally_(count.total) {}

  std::unique_ptr<ChunkWorker> MakeWorker() override {
    return std::make_unique<StatementsWorker>(prefix(), count_.count);
  }
  std::unique_ptr<ChunkResult> MakeResult() override { return std::make_unique<CountResult>(); }

 protected:
  void TextFinished(const Chunk& chunk, ChunkResult& result) override {
    if (count_.count) {
      tally_.Add(chunk, static_cast<CountResult&>(result).count, prefix().name, standard_output(),
                 prefix().null_after_name);
    }
    FilterJob::TextFinished(chunk, result);
  }

  void InputFailed(const Chunk& chunk) override {
    tally_.Drop();
    FilterJob::InputFailed(chunk);
  }

  void AllFinished() override {
    if (count_.count) tally_.AllFinished(standard_output());
  }

 private:
  CountOptions count_;
  Tally tally_;
};

// ---- ids: the names, numbers and literals of each line (NEXTID) ----

class IdsWorker : public FilterWorker {
 public:
  using FilterWorker::FilterWorker;

 protected:
  void FilterLine(const Chunk& chunk, const Line& line, ChunkResult& result) override {
    HostString text = host_.Line(line.text);
    int16_t cursor = 0;
    size_t found = 0;
    // Every call that returns a token moves the cursor on; the bound only
    // guards against a walk that would not end.
    for (size_t calls = 0; calls <= line.text.size(); ++calls) {
      HostString id = NEXTID(&cursor, text);
      if (id == nullptr) break;
      AppendPiece(result.out, chunk, line, found++, host_.Text(id));
      host_.Release(id);
      if (cursor == 0) break;
    }
    if (found > 0) result.out += line.end;
  }
};

class IdsJob : public FilterJob {
 public:
  using FilterJob::FilterJob;
  std::unique_ptr<ChunkWorker> MakeWorker() override { return std::make_unique<IdsWorker>(prefix()); }
};

}  // namespace

int RunStrip(RunOptions run, FilterOptions filter) { return StripJob(std::move(run), filter).Run(); }

int RunStatements(RunOptions run, FilterOptions filter, CountOptions count) {
  return StatementsJob(std::move(run), filter, count).Run();
}

int RunIds(RunOptions run, FilterOptions filter) { return IdsJob(std::move(run), filter).Run(); }

// ---- inquotes: whether a position of a line lies inside a literal (INQUOTES) ----

int RunInQuotes(const std::string& file, uint64_t wanted, uint16_t column) {
  struct stat status;
  if (file != "-" && stat(file.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    Messages::Get().Say(file + ": is a directory; inquotes needs a file");
    return kExitError;
  }
  InputWalker walker({file});
  ChunkReader reader(walker);
  WorkerHost host;
  Chunk chunk;
  enum class Found { kNot, kInside, kOutside, kTooLong } found = Found::kNot;
  while (found == Found::kNot && reader.Next(chunk)) {
    if (chunk.kind == Chunk::Kind::kProblem) {
      Messages::Get().Say(chunk.input->name + ": " + chunk.problem);
      return kExitError;
    }
    if (chunk.kind == Chunk::Kind::kBinary) {
      Messages::Get().Say(BinarySkipMessage(*chunk.input));
      return kExitError;
    }
    ForEachLine(
        chunk,
        [&](const Line& line) {
          if (line.number != wanted) return;
          int16_t cursor = static_cast<int16_t>(column);
          found = INQUOTES(&cursor, host.Line(line.text)) != 0 ? Found::kInside : Found::kOutside;
        },
        [&](const LongPiece& piece) {
          if (piece.number == wanted) found = Found::kTooLong;
        });
  }
  switch (found) {
    case Found::kInside:
      WriteAll(1, "inside\n");
      return kExitSuccess;
    case Found::kOutside:
      WriteAll(1, "outside\n");
      return kExitNothingFound;
    case Found::kTooLong:
      Messages::Get().Say(file + ":" + std::to_string(wanted) + ": line longer than 65,535 bytes cannot be tested");
      return kExitError;
    case Found::kNot:
      break;
  }
  Messages::Get().Say(file + ": no line " + std::to_string(wanted));
  return kExitError;
}

}  // namespace tarnel::cli
