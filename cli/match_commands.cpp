// grep and exact: the lines that hold a word as a whole token (HASTOKEN),
// and the lines equal to a text (FINDEXACT), with grep's output forms and
// exit statuses.
#include <vector>

#include "commands.h"

namespace tarnel::cli {
namespace {

class MatchWorker : public ChunkWorker {
 public:
  MatchWorker(PrefixStyle prefix, bool print_lines) : prefix_(prefix), print_lines_(print_lines) {}

  void Process(const Chunk& chunk, ChunkResult& result) override {
    lines_.clear();
    ForEachLine(
        chunk, [&](const Line& line) { lines_.push_back(line); },
        [&](const LongPiece& piece) {
          if (piece.first_piece) LongLine(chunk, piece, result);
        });
    hits_.assign(lines_.size(), 0);
    Match(lines_, hits_);
    uint64_t& matches = static_cast<CountResult&>(result).count;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (!hits_[i]) continue;
      ++matches;
      if (!print_lines_) continue;
      prefix_.Append(result.out, *chunk.input, lines_[i].number);
      result.out += lines_[i].text;
      result.out += lines_[i].end;
      result.FlushIfLarge();
    }
    host_.CheckReleased(result.messages, result.failed);
  }

 protected:
  // Sets hits[i] for every line that matches.
  virtual void Match(const std::vector<Line>& lines, std::vector<char>& hits) = 0;
  // A line the routines cannot take.
  virtual void LongLine(const Chunk& chunk, const LongPiece& piece, ChunkResult& result) = 0;

  WorkerHost host_;

 private:
  PrefixStyle prefix_;
  bool print_lines_;
  std::vector<Line> lines_;
  std::vector<char> hits_;
};

class GrepWorker : public MatchWorker {
 public:
  GrepWorker(PrefixStyle prefix, bool print_lines, const std::string& word)
      : MatchWorker(prefix, print_lines), word_(host_.NewString(word)) {}

 protected:
  void Match(const std::vector<Line>& lines, std::vector<char>& hits) override {
    for (size_t i = 0; i < lines.size(); ++i) hits[i] = HASTOKEN(host_.Line(lines[i].text), word_) != 0;
  }

  void LongLine(const Chunk& chunk, const LongPiece& piece, ChunkResult& result) override {
    AppendLineMessage(result.messages, *chunk.input, piece.number, "line longer than 65,535 bytes not searched");
  }

 private:
  HostString word_;
};

// Lines go into an array a block at a time; FINDEXACT finds the first equal
// element of a run, and the search goes on after it.
class ExactWorker : public MatchWorker {
 public:
  ExactWorker(PrefixStyle prefix, bool print_lines, const std::string& text)
      : MatchWorker(prefix, print_lines),
        wanted_(host_.NewString(text)),
        block_(host_.host().NewArray(1, kBlockLines)) {}

 protected:
  void Match(const std::vector<Line>& lines, std::vector<char>& hits) override {
    vbhost::Host& host = host_.host();
    for (size_t base = 0; base < lines.size(); base += kBlockLines) {
      const int16_t held = static_cast<int16_t>(std::min<size_t>(kBlockLines, lines.size() - base));
      for (int16_t i = 1; i <= held; ++i) host.SetString(host.Element(block_, i), lines[base + i - 1].text);
      int16_t start = 1;
      while (start <= held) {
        int16_t offset = static_cast<int16_t>(held - start + 1);
        FINDEXACT(block_, &start, &offset, wanted_);
        if (offset < 0) break;
        hits[base + static_cast<size_t>(start + offset - 1)] = 1;
        start = static_cast<int16_t>(start + offset + 1);
      }
    }
  }

  // Longer than any text that can be looked for: it cannot be equal to it.
  void LongLine(const Chunk&, const LongPiece&, ChunkResult&) override {}

 private:
  static constexpr int16_t kBlockLines = 4096;
  HostString wanted_;
  HostArray block_;
};

class MatchJob : public InputJob {
 public:
  MatchJob(RunOptions run, MatchOptions match, std::string pattern, bool exact)
      : InputJob(std::move(run)), match_(match), pattern_(std::move(pattern)), exact_(exact), tally_(false) {}

  std::unique_ptr<ChunkWorker> MakeWorker() override {
    PrefixStyle prefix;
    prefix.name = match_.with_filename.value_or(names_matter());
    prefix.number = match_.line_numbers;
    const bool print_lines = !match_.count && !match_.files_with_matches;
    if (exact_) return std::make_unique<ExactWorker>(prefix, print_lines, pattern_);
    return std::make_unique<GrepWorker>(prefix, print_lines, pattern_);
  }

  std::unique_ptr<ChunkResult> MakeResult() override { return std::make_unique<CountResult>(); }

 protected:
  void TextFinished(const Chunk& chunk, ChunkResult& result) override {
    const uint64_t matches = static_cast<CountResult&>(result).count;
    if (matches > 0) found_ = true;
    if (match_.files_with_matches) {
      if (matches > 0 && listed_ != chunk.input) {
        listed_ = chunk.input;
        standard_output().Write(chunk.input->name + "\n");
      }
    } else if (match_.count) {
      const bool named = match_.with_filename.value_or(names_matter());
      tally_.Add(chunk, matches, named, standard_output());
    }
  }

  void InputFailed(const Chunk&) override { tally_.Drop(); }

  int Status() const override {
    if (failed()) return kExitError;
    return found_ ? kExitSuccess : kExitNothingFound;
  }

 private:
  MatchOptions match_;
  std::string pattern_;
  bool exact_;
  Tally tally_;
  bool found_ = false;
  std::shared_ptr<const Input> listed_;
};

}  // namespace

int RunGrep(RunOptions run, MatchOptions match, const std::string& word) {
  return MatchJob(std::move(run), match, word, false).Run();
}

int RunExact(RunOptions run, MatchOptions match, const std::string& text) {
  return MatchJob(std::move(run), match, text, true).Run();
}

}  // namespace tarnel::cli
