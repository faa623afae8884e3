// grep and exact: the lines that hold a word as a whole token (HASTOKEN),
// and the lines equal to a text (FINDEXACT), with grep's output forms and
// exit statuses.
#include <algorithm>
#include <optional>
#include <vector>

#include "commands.h"
#include "word_search.h"

namespace tarnel::cli {
namespace {

class MatchWorker : public ChunkWorker {
 public:
  MatchWorker(PrefixStyle prefix, bool print_lines) : prefix_(prefix), print_lines_(print_lines) {}

 protected:
  // A line that matches: counted, and printed unless only counts or names
  // are wanted.
  void Hit(const Chunk& chunk, const Line& line, ChunkResult& result) {
    ++static_cast<CountResult&>(result).count;
    if (!print_lines_) return;
    prefix_.Append(result.out, *chunk.input, line.number);
    result.out += line.text;
    result.out += line.end;
    result.FlushIfLarge();
  }

  WorkerHost host_;

 private:
  PrefixStyle prefix_;
  bool print_lines_;
};

// HASTOKEN is asked about every line that holds a place where the word may
// begin (see WordCandidates); a line without one cannot hold it as a token.
class GrepWorker : public MatchWorker {
 public:
  GrepWorker(PrefixStyle prefix, bool print_lines, const std::string& word)
      : MatchWorker(prefix, print_lines), word_(host_.NewString(word)), candidates_(CandidatesOf(word)) {}

  void Process(const Chunk& chunk, ChunkResult& result) override {
    auto ask = [&](const Line& line) {
      if (HASTOKEN(host_.Line(line.text), word_) != 0) Hit(chunk, line, result);
    };
    auto warn = [&](const LongPiece& piece) {
      if (!piece.first_piece) return;
      AppendLineMessage(result.messages, *chunk.input, piece.number, "line longer than 65,535 bytes not searched");
    };
    if (candidates_) {
      ForEachCandidateLine(chunk, *candidates_, ask, warn);
    } else {
      ForEachLine(chunk, ask, warn);
    }
    host_.CheckReleased(result.messages, result.failed);
  }

 private:
  static std::optional<WordCandidates> CandidatesOf(std::string_view word) {
    if (word.empty()) return std::nullopt;  // no places to look for: every line is asked about
    return WordCandidates(word);
  }

  HostString word_;
  std::optional<WordCandidates> candidates_;
};

// Lines go into an array a block at a time; FINDEXACT finds the first equal
// element of a run, and the search goes on after it.
class ExactWorker : public MatchWorker {
 public:
  ExactWorker(PrefixStyle prefix, bool print_lines, const std::string& text)
      : MatchWorker(prefix, print_lines),
        wanted_(host_.NewString(text)),
        block_(host_.host().NewArray(1, kBlockLines)) {}

  // Longer lines than any text that can be looked for cannot equal it.
  void Process(const Chunk& chunk, ChunkResult& result) override {
    lines_.clear();
    ForEachLine(chunk, [&](const Line& line) { lines_.push_back(line); }, [](const LongPiece&) {});
    hits_.assign(lines_.size(), 0);
    Match();
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (hits_[i]) Hit(chunk, lines_[i], result);
    }
    host_.CheckReleased(result.messages, result.failed);
  }

 private:
  void Match() {
    vbhost::Host& host = host_.host();
    for (size_t base = 0; base < lines_.size(); base += kBlockLines) {
      const int16_t held = static_cast<int16_t>(std::min<size_t>(kBlockLines, lines_.size() - base));
      for (int16_t i = 1; i <= held; ++i) host.SetString(host.Element(block_, i), lines_[base + i - 1].text);
      int16_t start = 1;
      while (start <= held) {
        int16_t offset = static_cast<int16_t>(held - start + 1);
        FINDEXACT(block_, &start, &offset, wanted_);
        if (offset < 0) break;
        hits_[base + static_cast<size_t>(start + offset - 1)] = 1;
        start = static_cast<int16_t>(start + offset + 1);
      }
    }
  }

  static constexpr int16_t kBlockLines = 4096;
  HostString wanted_;
  HostArray block_;
  std::vector<Line> lines_;
  std::vector<char> hits_;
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
