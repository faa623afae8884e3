#include "jobs.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

namespace tarnel::cli {

namespace {
RunMeterMaker run_meter_maker = nullptr;
}  // namespace

void SetRunMeterMaker(RunMeterMaker maker) { run_meter_maker = maker; }

unsigned JobsFor(unsigned asked, unsigned most) {
  if (asked != 0) return asked;
  const unsigned cores = std::thread::hardware_concurrency();
  return std::max(1u, std::min(cores, most));
}

void AppendLineMessage(std::string& to, const Input& input, uint64_t number, std::string_view text) {
  std::string message = input.name;
  message += ':';
  message += std::to_string(number);
  message += ": ";
  message += text;
  AppendMessage(to, message);
}

int InputJob::Run() {
  InputWalker walker(options_.operands, options_.walk);
  names_matter_ = walker.names_matter();
  ChunkReader reader(walker);
  reader.set_admission(Admission());
  {
    const std::unique_ptr<RunMeter> progress =
        run_meter_maker != nullptr ? run_meter_maker(options_, ReportsAtEnd()) : nullptr;
    progress_ = progress.get();
    try {
      RunOrdered(reader, *this, JobsFor(options_.jobs, DefaultJobsLimit()));
    } catch (const std::exception& failure) {
      Messages::Get().Say(DescribeFailure(failure));
      failed_ = true;
    }
    progress_ = nullptr;
  }
  AllFinished();
  standard_output_.Flush();
  if (standard_output_.failed()) {
    Messages::Get().Say(std::string("cannot write standard output: ") + std::strerror(standard_output_.error()));
    failed_ = true;
  }
  if (binary_skipped_ > 0 && !options_.list_skipped && !options_.no_messages) {
    const bool one = binary_skipped_ == 1;
    std::string summary = std::to_string(binary_skipped_) + (one ? " binary file skipped" : " binary files skipped");
    if (binary_saved_sources_ == binary_skipped_) {
      summary += one ? " (a VB form or module saved in binary form; save it as text)"
                     : " (VB forms or modules saved in binary form; save them as text)";
    } else if (binary_saved_sources_ > 0) {
      summary += " (" + std::to_string(binary_saved_sources_) +
                 " of them VB forms or modules saved in binary form; save them as text)";
    }
    summary += one ? "; --list-skipped names it" : "; --list-skipped names them";
    Messages::Get().Say(summary);
  }
  return Status();
}

void InputJob::Output(const Chunk& chunk, std::string_view bytes) {
  if (bytes.empty()) return;
  // An input whose last line has no line end would run into the next
  // input's first output line: that line is ended first. A single input's
  // output stays byte for byte what it was.
  const uint64_t input = chunk.sequence >> 32;  // the input's place among the inputs
  if (!output_ends_line_ && input != last_output_input_) standard_output_.Write("\n");
  standard_output_.Write(bytes);
  output_ends_line_ = bytes.back() == '\n';
  last_output_input_ = input;
}

void InputJob::Finished(const Chunk& chunk, ChunkResult& result) {
  if (progress_ != nullptr) {
    progress_->Advance(chunk.bytes.size() + chunk.bytes_given_back);
    if (chunk.last) progress_->FileDone();
  }
  switch (chunk.kind) {
    case Chunk::Kind::kProblem:
      if (!options_.no_messages) Messages::Get().Say(chunk.input->name + ": " + chunk.problem);
      failed_ = true;
      InputFailed(chunk);
      break;
    case Chunk::Kind::kBinary:
      ++binary_skipped_;
      if (IsVbSourceName(chunk.input->name)) ++binary_saved_sources_;
      if (options_.list_skipped && !options_.no_messages) Messages::Get().Say(BinarySkipMessage(*chunk.input));
      InputSkipped(chunk);
      break;
    case Chunk::Kind::kText:
      if (!options_.no_messages) Messages::Get().Write(result.messages);
      if (result.failed) failed_ = true;
      TextFinished(chunk, result);
      break;
  }
}

std::string BinarySkipMessage(const Input& input) {
  if (input.standard_input() || !IsVbSourceName(input.name)) return input.name + ": binary file skipped";
  return input.name + ": saved in binary form, not as text; skipped (save it as text)";
}

void InputJob::TextFinished(const Chunk&, ChunkResult&) {}
void InputJob::InputSkipped(const Chunk&) {}
void InputJob::InputFailed(const Chunk&) {}
void InputJob::AllFinished() {}

void PrefixStyle::Append(std::string& out, const Input& input, uint64_t line) const {
  if (name) {
    out += input.name;
    out += null_after_name ? '\0' : ':';
  }
  if (number) {
    out += std::to_string(line);
    out += ':';
  }
}

FilterJob::FilterJob(RunOptions run, FilterOptions filter) : InputJob(std::move(run)), filter_(filter) {}

PrefixStyle FilterJob::prefix() const {
  PrefixStyle style;
  if (filter_.in_place) return style;
  style.name = filter_.with_filename.value_or(names_matter());
  style.number = style.name || filter_.line_numbers;
  style.null_after_name = filter_.null_after_name;
  return style;
}

void FilterJob::Output(const Chunk& chunk, std::string_view bytes) {
  if (!filter_.in_place) {
    InputJob::Output(chunk, bytes);
    return;
  }
  if (!StartRewrite(chunk)) return;
  std::string error;
  if (!rewrite_->Write(bytes, error)) RewriteFailed(chunk, error);
}

namespace {

// The input's place among the steps of the walk.
uint64_t PlaceOf(const Chunk& chunk) { return chunk.sequence >> 32; }

}  // namespace

void FilterJob::TextFinished(const Chunk& chunk, ChunkResult& result) {
  if (!filter_.in_place) return;
  if (result.refused && rewrite_failed_ != chunk.input) {
    // The worker said why; the file stays as it was.
    rewrite_.reset();
    rewriting_ = nullptr;
    rewrite_failed_ = chunk.input;
  }
  if (chunk.first) line_feed_ = carriage_return_ = false;
  line_feed_ = line_feed_ || result.line_feed;
  carriage_return_ = carriage_return_ || result.inner_carriage_return;
  if (!chunk.last) return;
  // Lines that end in CR alone are one line here: a rewrite would work
  // the whole file as that line.
  if (!line_feed_ && carriage_return_ && rewrite_failed_ != chunk.input) {
    RewriteFailed(chunk, "its lines end in CR alone, which is read as one line");
  }
  // A file whose output is empty is rewritten too: it becomes empty.
  if (StartRewrite(chunk)) {
    std::string error;
    if (rewrite_->Commit(order_.Stamp(PlaceOf(chunk)), error)) {
      rewrite_.reset();
      rewriting_ = nullptr;
    } else {
      RewriteFailed(chunk, error);
    }
  }
  order_.Done(PlaceOf(chunk));
}

void FilterJob::InputSkipped(const Chunk& chunk) {
  if (filter_.in_place) order_.Done(PlaceOf(chunk));
}

void FilterJob::InputFailed(const Chunk& chunk) {
  if (rewriting_ == chunk.input) {
    rewrite_.reset();  // removes the new file; the file stays as it was
    rewriting_ = nullptr;
    Messages::Get().Say(chunk.input->name + ": left as it was");
  }
  if (filter_.in_place) order_.Done(PlaceOf(chunk));
}

// The rewrite of the chunk's input, begun at its first output; false when
// that input's rewrite has failed.
bool FilterJob::StartRewrite(const Chunk& chunk) {
  if (rewrite_failed_ == chunk.input) return false;
  if (rewriting_ == chunk.input) return true;
  std::string error;
  rewrite_ = Rewrite::Begin(chunk.input->path, error);
  if (!rewrite_) {
    RewriteFailed(chunk, error);
    return false;
  }
  rewriting_ = chunk.input;
  return true;
}

void FilterJob::RewriteFailed(const Chunk& chunk, const std::string& error) {
  rewrite_.reset();
  rewriting_ = nullptr;
  rewrite_failed_ = chunk.input;
  Messages::Get().Say(chunk.input->name + ": " + error + "; left as it was");
  Fail();
}

void AppendCount(std::string& out, const Input* name, uint64_t count, bool null_after_name) {
  if (name != nullptr) {
    out += name->name;
    out += null_after_name ? '\0' : ':';
  }
  out += std::to_string(count);
  out += '\n';
}

void Tally::Add(const Chunk& chunk, uint64_t count, bool named, cli::Output& out, bool null_after_name) {
  in_input_ += count;
  total_ += count;
  if (!chunk.last) return;
  if (!total_only_) {
    std::string line;
    AppendCount(line, named ? chunk.input.get() : nullptr, in_input_, null_after_name);
    out.Write(line);
  }
  in_input_ = 0;
}

void Tally::AllFinished(cli::Output& out) {
  if (!total_only_) return;
  std::string line;
  AppendCount(line, nullptr, total_);
  out.Write(line);
}

void FilterWorker::Process(const Chunk& chunk, ChunkResult& result) {
  const std::string_view bytes = chunk.bytes;
  result.line_feed = bytes.find('\n') != std::string_view::npos;
  if (!result.line_feed) {
    const size_t carriage_return = bytes.find('\r');
    result.inner_carriage_return =
        carriage_return != std::string_view::npos && !(chunk.last && carriage_return + 1 == bytes.size());
  }
  ForEachLine(
      chunk,
      [&](const Line& line) {
        FilterLine(chunk, line, result);
        result.FlushIfLarge();
      },
      [&](const LongPiece& piece) {
        PassLong(chunk, piece, result);
        result.FlushIfLarge();
      });
  host_.CheckReleased(result.messages, result.failed);
}

void FilterWorker::PassLong(const Chunk& chunk, const LongPiece& piece, ChunkResult& result) {
  if (piece.first_piece) {
    AppendLineMessage(result.messages, *chunk.input, piece.number, kPassedThrough);
    AppendPrefix(result.out, chunk, piece.number);
  }
  result.out += piece.bytes;
}

}  // namespace tarnel::cli
