#include "chunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarnel::cli {
namespace {

constexpr size_t kReadBytes = 128 * 1024;

void MakeProblem(Chunk& chunk, int error) {
  chunk.kind = Chunk::Kind::kProblem;
  chunk.problem = std::strerror(error);
  chunk.bytes.clear();
  chunk.last = true;
}

}  // namespace

ChunkReader::ChunkReader(InputWalker& walker, size_t chunk_bytes)
    : walker_(walker), chunk_bytes_(std::max<size_t>(chunk_bytes, 2)) {}

ChunkReader::~ChunkReader() { Close(); }

bool ChunkReader::Next(Chunk& chunk) {
  chunk = Chunk{};
  if (!input_) {
    if (!StartInput(chunk)) return false;
    if (chunk.kind != Chunk::Kind::kText) return true;
  } else {
    chunk.input = input_;
    chunk.sequence = sequence_++;
    chunk.first = false;
  }

  int error = 0;
  if (!Fill(chunk_bytes_, error)) {
    MakeProblem(chunk, error);
    Close();
    return true;
  }
  chunk.first_line = line_;
  chunk.begins_inside_line = inside_line_;
  if (end_of_input_) {
    chunk.bytes = std::move(carry_);
    carry_ = std::string();
    chunk.last = true;
    Close();
  } else {
    // Cut after the last line end; with none, the whole run is part of one
    // long line (a CR is kept back so that a CRLF is never split).
    size_t cut = carry_.rfind('\n');
    if (cut != std::string::npos) {
      ++cut;
      inside_line_ = false;
    } else {
      cut = carry_.size();
      if (carry_.back() == '\r') --cut;
      inside_line_ = true;
      chunk.ends_inside_line = true;
    }
    chunk.bytes = std::move(carry_);
    carry_.assign(chunk.bytes, cut, std::string::npos);
    chunk.bytes.resize(cut);
    chunk.last = false;
  }
  line_ += static_cast<uint64_t>(std::count(chunk.bytes.begin(), chunk.bytes.end(), '\n'));
  return true;
}

// Takes the walk's next step and opens the input. False at the walk's end;
// otherwise the chunk is a problem or binary chunk, complete, or a text
// chunk still to be filled.
bool ChunkReader::StartInput(Chunk& chunk) {
  InputWalker::Step step = walker_.Next();
  if (step.kind == InputWalker::Step::Kind::kEnd) return false;
  auto input = std::make_shared<const Input>(std::move(step.input));
  chunk.input = input;
  chunk.sequence = sequence_++;
  if (step.kind == InputWalker::Step::Kind::kProblem) {
    chunk.kind = Chunk::Kind::kProblem;
    chunk.problem = std::move(step.problem);
    return true;
  }
  if (input->standard_input()) {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = open(input->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
      MakeProblem(chunk, errno);
      return true;
    }
    struct stat status;
    if (fstat(fd_, &status) == 0 && S_ISDIR(status.st_mode)) {
      MakeProblem(chunk, EISDIR);
      close(fd_);
      fd_ = -1;
      return true;
    }
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  input_ = input;
  end_of_input_ = false;
  inside_line_ = false;
  line_ = 1;
  carry_.clear();

  // Like grep: a zero byte in the first block makes the input binary.
  int error = 0;
  if (!Fill(kBinaryProbeBytes, error)) {
    MakeProblem(chunk, error);
    Close();
    return true;
  }
  if (std::memchr(carry_.data(), 0, std::min(carry_.size(), kBinaryProbeBytes)) != nullptr) {
    chunk.kind = Chunk::Kind::kBinary;
    Close();
  }
  return true;
}

bool ChunkReader::Fill(size_t wanted, int& error) {
  while (!end_of_input_ && carry_.size() < wanted) {
    const size_t held = carry_.size();
    const size_t room = std::max(kReadBytes, wanted - held);
    carry_.resize(held + room);
    ssize_t got;
    do {
      got = read(fd_, carry_.data() + held, room);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      error = errno;
      carry_.resize(held);
      return false;
    }
    carry_.resize(held + static_cast<size_t>(got));
    if (got == 0) end_of_input_ = true;
    bytes_read_.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
  }
  return true;
}

void ChunkReader::Close() {
  if (fd_ > STDIN_FILENO) close(fd_);
  fd_ = -1;
  input_.reset();
  carry_.clear();
}

}  // namespace tarnel::cli
