#include "chunks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "byte_search.h"

namespace tarnel::cli {
namespace {

// Reads of more than this copied about three times slower per byte on the
// machine the command was measured on.
constexpr size_t kReadBytes = 64 * 1024;
constexpr size_t kRecycledLimit = 64;

uint64_t Sequence(uint64_t input_index, uint64_t chunk_index) { return input_index << 32 | chunk_index; }

void MakeProblem(Chunk& chunk, int error) {
  chunk.kind = Chunk::Kind::kProblem;
  chunk.problem = std::strerror(error);
  chunk.bytes.clear();
  chunk.last = true;
}

}  // namespace

// Compares 16 bytes at a time and adds the matches up in byte lanes: the
// reader counts every line feed of every chunk.
uint64_t CountLineFeeds(std::string_view bytes) {
  uint64_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= bytes.size()) {
    // Each lane counts up to 255 matches before the lanes are summed.
    __m128i lanes = zero;
    for (int block = 0; block < 255 && i + 16 <= bytes.size(); ++block, i += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, line_feed));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) + static_cast<uint64_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < bytes.size(); ++i) count += bytes[i] == '\n';
  return count;
}

ChunkReader::ChunkReader(InputWalker& walker, size_t chunk_bytes)
    : walker_(&walker), pool_(this), chunk_bytes_(std::max<size_t>(chunk_bytes, 2)) {}

ChunkReader::ChunkReader(ChunkReader& pool) : walker_(nullptr), pool_(pool.pool_), chunk_bytes_(pool.chunk_bytes_) {}

ChunkReader::~ChunkReader() { Close(); }

bool ChunkReader::Next(Chunk& chunk) { return Read(chunk, nullptr); }

bool ChunkReader::NextOrDefer(Chunk& chunk, bool& deferred, uint64_t& size) {
  deferred = false;
  const bool more = Read(chunk, &deferred);
  size = deferred ? deferred_size_ : 0;
  return more;
}

void ChunkReader::Begin(const Chunk& deferred) {
  Close();
  pending_ = deferred.input;
  pending_index_ = deferred.sequence >> 32;
}

bool ChunkReader::Read(Chunk& chunk, bool* deferred) {
  chunk = Chunk{};
  if (!input_) {
    if (!StartInput(chunk, deferred)) return false;
    if (chunk.kind != Chunk::Kind::kText || (deferred != nullptr && *deferred)) return true;
  } else {
    chunk.input = input_;
    chunk.sequence = Sequence(input_index_, chunk_in_input_++);
    chunk.first = false;
  }

  int error = 0;
  if (!Fill(chunk_bytes_, error)) {
    MakeProblem(chunk, error);
    Close();
    return true;
  }
  chunk.first_line = line_;
  chunk.first_byte = offset_;
  chunk.begins_inside_line = inside_line_;
  if (end_of_input_) {
    chunk.bytes = std::move(carry_);
    carry_ = FreshBuffer();
    chunk.last = true;
    Close();
  } else {
    // Cut after the last line end; with none, the whole run is part of one
    // long line (a CR is kept back so that a CRLF is never split).
    const std::string_view held = carry_;
    size_t cut = held.rfind('\n');
    if (cut != std::string_view::npos) {
      ++cut;
      inside_line_ = false;
      // A line ending in a space and an underscore goes on over the next
      // one, as VB reads it: such lines stay in one chunk, so that a
      // comment continued so is seen whole (VB joins at most 25 lines).
      for (int joined = 1; joined < 25 && cut >= 2; ++joined) {
        size_t end = cut - 1;
        if (end > 0 && held[end - 1] == '\r') --end;
        if (end < 2 || held[end - 1] != '_' || (held[end - 2] != ' ' && held[end - 2] != '\t')) break;
        const size_t before = held.rfind('\n', end - 1);
        if (before == std::string_view::npos) break;
        cut = before + 1;
      }
    } else {
      cut = held.size();
      if (held.back() == '\r') --cut;
      inside_line_ = true;
      chunk.ends_inside_line = true;
    }
    chunk.bytes = std::move(carry_);
    carry_ = FreshBuffer();
    carry_.append(std::string_view(chunk.bytes).substr(cut));
    chunk.bytes.resize(cut);
    chunk.last = false;
    // Only a chunk that another follows needs its lines counted.
    line_ += CountLineFeeds(chunk.bytes);
    offset_ += chunk.bytes.size();
  }
  return true;
}

void ChunkReader::Recycle(ByteBuffer&& bytes) {
  if (bytes.capacity() < chunk_bytes_) return;
  // A reader of deferred inputs keeps one for itself, without a lock.
  if (pool_ != this && kept_.capacity() == 0) {
    kept_ = std::move(bytes);
    return;
  }
  if (pool_ != this) return pool_->Recycle(std::move(bytes));
  std::lock_guard lock(recycled_mutex_);
  if (recycled_.size() < kRecycledLimit) recycled_.push_back(std::move(bytes));
}

// An empty buffer that holds a whole chunk and one more read without growing.
ByteBuffer ChunkReader::FreshBuffer() {
  ByteBuffer buffer;
  if (kept_.capacity() != 0) {
    buffer = std::move(kept_);
  } else if (pool_ != this) {
    buffer = pool_->FreshBuffer();
  } else {
    std::lock_guard lock(recycled_mutex_);
    if (!recycled_.empty()) {
      buffer = std::move(recycled_.back());
      recycled_.pop_back();
    }
  }
  buffer.clear();
  buffer.reserve(chunk_bytes_ + kReadBytes);
  return buffer;
}

bool ChunkReader::SmallRegularFile(const Input& input) {
  if (input.contents) {
    deferred_size_ = input.contents->size();
    return deferred_size_ < chunk_bytes_;
  }
  // A file of a walk is regular, and its size is found by reading it: a
  // stat here would cost the walk a system call for every file.
  if (input.walked) {
    deferred_size_ = 0;
    return true;
  }
  FileStatus status;
  int error = 0;
  if (input.standard_input() || !StatusOf(input.path, status, error) || status.kind != FileKind::kRegular) return false;
  deferred_size_ = status.size;
  return deferred_size_ < chunk_bytes_;
}

// Takes the walk's next step (or the input Begin() gave) and opens the
// input. False at the end; otherwise the chunk is a problem or binary chunk,
// complete, a deferred one, or a text chunk still to be filled.
bool ChunkReader::StartInput(Chunk& chunk, bool* deferred) {
  std::shared_ptr<const Input> input;
  uint64_t index;
  if (pending_) {
    input = std::move(pending_);
    pending_.reset();
    index = pending_index_;
  } else {
    if (walker_ == nullptr) return false;
    InputWalker::Step step = walker_->Next();
    if (step.kind == InputWalker::Step::Kind::kEnd) return false;
    index = next_input_++;
    if (admission_ != nullptr && step.kind == InputWalker::Step::Kind::kInput) admission_->Admit(step.input, index);
    input = std::make_shared<const Input>(std::move(step.input));
    chunk.input = input;
    chunk.sequence = Sequence(index, 0);
    if (step.kind == InputWalker::Step::Kind::kProblem) {
      chunk.kind = Chunk::Kind::kProblem;
      chunk.problem = std::move(step.problem);
      return true;
    }
    if (deferred != nullptr && SmallRegularFile(*input)) {
      *deferred = true;
      return true;
    }
  }
  chunk.input = input;
  chunk.sequence = Sequence(index, 0);
  input_index_ = index;
  chunk_in_input_ = 1;
  contents_at_ = 0;
  if (input->contents) {
    fd_ = kNoFile;
  } else if (input->standard_input()) {
    fd_ = StandardInputFile();
  } else {
    // A directory opens but does not read: its first read reports it.
    int error = 0;
    fd_ = input->opened ? input->opened->Take() : kNoFile;
    if (fd_ == kNoFile) fd_ = OpenForReading(input->path, error);
    if (fd_ == kNoFile) {
      MakeProblem(chunk, error);
      return true;
    }
  }
  input_ = input;
  end_of_input_ = false;
  inside_line_ = false;
  line_ = 1;
  offset_ = 0;
  if (carry_.capacity() < chunk_bytes_) carry_ = FreshBuffer();
  carry_.clear();

  // Like grep: a zero byte in the first block makes the input binary.
  int error = 0;
  if (!Fill(kBinaryProbeBytes, error)) {
    MakeProblem(chunk, error);
    Close();
    return true;
  }
  if (FindByte(carry_.data(), std::min(carry_.size(), kBinaryProbeBytes), 0) != nullptr) {
    chunk.kind = Chunk::Kind::kBinary;
    Close();
  }
  return true;
}

bool ChunkReader::Fill(size_t wanted, int& error) {
  if (input_->contents) {
    // A module of a document: its source is read from memory as a file's
    // bytes from its descriptor.
    const std::string_view contents = *input_->contents;
    const size_t taken = std::min(contents.size() - contents_at_, std::max(kReadBytes, wanted - std::min(wanted, carry_.size())));
    carry_.append(contents.substr(contents_at_, taken));
    contents_at_ += taken;
    end_of_input_ = contents_at_ == contents.size();
    return true;
  }
  while (!end_of_input_ && carry_.size() < wanted) {
    const size_t held = carry_.size();
    const size_t room = std::max(kReadBytes, wanted - held);
    carry_.resize(held + room);
    const ptrdiff_t got = ReadSome(fd_, carry_.data() + held, room, error);
    if (got < 0) {
      carry_.resize(held);
      return false;
    }
    carry_.resize(held + static_cast<size_t>(got));
    if (got == 0) end_of_input_ = true;
  }
  return true;
}

void ChunkReader::Close() {
  if (fd_ != kNoFile) CloseFile(fd_);
  fd_ = kNoFile;
  input_.reset();
  carry_.clear();
}

}  // namespace tarnel::cli
