#include "buffer_calls.h"

#include <cstring>
#include <string_view>

#include "lines.h"
#include "word_search.h"

namespace tarnel::python {
namespace {

cli::WholeBuffer Whole(Bytes data) { return {{reinterpret_cast<const char*>(data.data()), data.size()}}; }

// A line of the buffer: no zero byte behind it, in general.
StringArg LineArg(const cli::Line& line) {
  return {Bytes(reinterpret_cast<const uint8_t*>(line.text.data()), line.text.size())};
}

size_t OffsetOf(Bytes data, std::string_view text) {
  return static_cast<size_t>(reinterpret_cast<const uint8_t*>(text.data()) - data.data());
}

// Walks the lines with the thread's host installed, handing back what each
// line's calls made.
template <typename OnLine, typename OnLong>
void EachLine(Bytes data, OnLine&& on_line, OnLong&& on_long) {
  HostCall call;
  ThreadHost& host = call.host();
  cli::ForEachLine(
      Whole(data),
      [&](const cli::Line& line) {
        on_line(host, line);
        host.EndCall();
      },
      on_long);
}

void Append(uint8_t*& out, std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(out, bytes.data(), bytes.size());
  out += bytes.size();
}

// One list of pieces a line, each piece's offset counted from the buffer.
class PieceCollector {
 public:
  PieceCollector(Bytes data, PiecesByLine& result) : data_(data), result_(result) { result_.starts.push_back(0); }

  std::vector<Piece>& pieces() { return result_.pieces; }

  // The pieces appended since the last line are this line's, `text` its bytes.
  void EndLine(std::string_view text, size_t first_piece) {
    const size_t line_start = OffsetOf(data_, text);
    for (size_t i = first_piece; i < result_.pieces.size(); ++i) result_.pieces[i].offset += line_start;
    result_.line_starts.push_back(line_start);
    result_.starts.push_back(result_.pieces.size());
  }

  // A line left alone: one piece, the line itself.
  void WholeLine(std::string_view text) {
    result_.pieces.push_back(Piece{0, text.size()});
    EndLine(text, result_.pieces.size() - 1);
  }

 private:
  Bytes data_;
  PiecesByLine& result_;
};

// Each line's pieces through split(host, line, pieces), which is false for
// a line it leaves alone (too many statements); such a line and a line too
// long become one piece, the line itself.
template <typename Split>
PiecesByLine PiecesOfLines(Bytes data, LeftAlone& left, Split&& split) {
  PiecesByLine result;
  PieceCollector collector(data, result);
  EachLine(
      data,
      [&](ThreadHost& host, const cli::Line& line) {
        const size_t first = collector.pieces().size();
        if (split(host, LineArg(line), collector.pieces())) {
          collector.EndLine(line.text, first);
        } else {
          left.too_many_statements.push_back(line.number);
          collector.WholeLine(line.text);
        }
      },
      [&](const cli::LongPiece& piece) {
        left.too_long.push_back(piece.number);
        collector.WholeLine(cli::TextOf(piece));
      });
  return result;
}

}  // namespace

size_t StripComments(Bytes data, uint8_t* out, LeftAlone& left) {
  uint8_t* const start = out;
  EachLine(
      data,
      [&](ThreadHost& host, const cli::Line& line) {
        if (const std::optional<Bytes> code = CodeOf(host, LineArg(line))) {
          if (!code->empty()) std::memmove(out, code->data(), code->size());
          out += code->size();
        }
        Append(out, line.end);
      },
      [&](const cli::LongPiece& piece) {
        left.too_long.push_back(piece.number);
        Append(out, piece.bytes);
      });
  return static_cast<size_t>(out - start);
}

std::vector<uint16_t> StatementCounts(Bytes data, LeftAlone& left) {
  std::vector<uint16_t> counts;
  EachLine(
      data,
      [&](ThreadHost& host, const cli::Line& line) {
        const std::optional<uint16_t> stored = StoredStatements(host, LineArg(line));
        if (!stored) left.too_many_statements.push_back(line.number);
        counts.push_back(stored.value_or(0));
      },
      [&](const cli::LongPiece& piece) {
        left.too_long.push_back(piece.number);
        counts.push_back(0);
      });
  return counts;
}

PiecesByLine StatementsOf(Bytes data, LeftAlone& left) {
  return PiecesOfLines(data, left, SplitStatements);
}

PiecesByLine IdentifiersOf(Bytes data, LeftAlone& left) {
  return PiecesOfLines(data, left, [](ThreadHost& host, const StringArg& line, std::vector<Piece>& pieces) {
    WalkIdentifiers(host, line, pieces);
    return true;
  });
}

std::vector<uint64_t> Grep(Bytes data, Bytes word, LeftAlone& left) {
  std::vector<uint64_t> numbers;
  HostCall call;
  ThreadHost& host = call.host();
  // The word with a zero byte behind it, so that no line's call copies it.
  std::vector<uint8_t> terminated_word(word.begin(), word.end());
  terminated_word.push_back(0);
  // A line that holds no place where the word may begin cannot hold it as
  // a token (the command's own preselection); an empty word is asked of
  // every line, as the routine answers it.
  const std::string_view word_text(reinterpret_cast<const char*>(word.data()), word.size());
  std::optional<cli::WordCandidates> candidates;
  if (!word.empty()) candidates.emplace(word_text);
  cli::ForEachLine(
      Whole(data),
      [&](const cli::Line& line) {
        if (candidates && candidates->Next(line.text, 0) == std::string_view::npos) return;
        HostString word_string = host.Argument(1, StringArg{Bytes(terminated_word.data(), word.size()), true});
        if (HoldsToken(host, LineArg(line), word_string)) numbers.push_back(line.number);
        host.EndCall();
      },
      [&](const cli::LongPiece& piece) { left.too_long.push_back(piece.number); });
  return numbers;
}

}  // namespace tarnel::python
