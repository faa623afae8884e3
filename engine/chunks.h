// Inputs read as chunks of whole lines, so that a file of any size is
// worked in bounded memory and the chunks of one file can go to different
// threads.
#ifndef TARNEL_CLI_CHUNKS_H
#define TARNEL_CLI_CHUNKS_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inputs.h"
#include "locks.h"

namespace tarnel::cli {

// ByteBuffer
//
// A run of bytes whose room is not cleared before it is read into: the
// reader fills every chunk through read(), and clearing first would cost as
// much again.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept { *this = std::move(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = other.capacity_ = 0;
    return *this;
  }

  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  operator std::string_view() const { return {data_.get(), size_}; }

  void clear() { size_ = 0; }
  // Room for `capacity` bytes; the bytes held stay.
  void reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  // Bytes beyond the old size are whatever the room held.
  void resize(size_t size) {
    reserve(size);
    size_ = size;
  }
  void append(std::string_view bytes) {
    const size_t held = size_;
    resize(held + bytes.size());
    if (!bytes.empty()) std::memcpy(data_.get() + held, bytes.data(), bytes.size());
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Chunk
//
// A run of bytes of one input. A text chunk holds whole lines, except that
// a line too long for one chunk is split over several: the chunk that
// begins it has ends_inside_line set and holds no line end; the chunks that
// go on with it have begins_inside_line set.
struct Chunk {
  enum class Kind {
    kText,     // bytes of a text input
    kBinary,   // the input holds a zero byte in its first block: skipped
    kProblem,  // the input, or the rest of it, could not be read
  };

  Kind kind = Kind::kText;
  std::shared_ptr<const Input> input;
  // Orders the chunks of a run: the input's position in the walk in the high
  // 32 bits, the chunk's within the input in the low ones.
  uint64_t sequence = 0;
  uint64_t first_line = 1;  // number of the line the first byte belongs to
  uint64_t first_byte = 0;  // the offset of the first byte in the input
  ByteBuffer bytes;
  bool first = true;  // the input's first chunk
  bool last = true;   // the input's last chunk
  bool begins_inside_line = false;
  bool ends_inside_line = false;
  std::string problem;  // kProblem: why, such as "Permission denied"
  // Bytes worked and given back to the reader before the chunk was handed
  // on; they count with `bytes` as the chunk's size.
  uint64_t bytes_given_back = 0;
};

// CountLineFeeds()
//
// How many line feeds `bytes` holds.
uint64_t CountLineFeeds(std::string_view bytes);

// How large chunks grow before they are cut at a line end.
inline constexpr size_t kChunkBytes = 256 * 1024;
// How much of an input the test for a binary file looks at.
inline constexpr size_t kBinaryProbeBytes = 32 * 1024;

// InputAdmission
//
// Told of each input of the walk, with its place among the walk's steps,
// before the input is read; called on the reading thread, it may hold the
// reading back.
class InputAdmission {
 public:
  virtual ~InputAdmission() = default;
  virtual void Admit(const Input& input, uint64_t place) = 0;
};

// ChunkReader
//
// Reads the inputs of a walker, one after the other, as chunks. Every input
// gives at least one chunk, the last one with `last` set; an empty file
// gives one empty text chunk. Problems of the walk come as problem chunks
// of their own.
class ChunkReader {
 public:
  explicit ChunkReader(InputWalker& walker, size_t chunk_bytes = kChunkBytes);
  // A reader of deferred inputs only (see Begin()), taking its buffers from
  // and giving them back to `pool`, so that any thread may read.
  explicit ChunkReader(ChunkReader& pool);
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Fills `chunk` with the next chunk; false after the last one.
  bool Next(Chunk& chunk);

  // Like Next(), except that a file found by a walk, or a regular file
  // named on the command line that is smaller than a chunk, is not opened:
  // `chunk` then holds only its input and sequence, `deferred` is set and
  // `size` is the file's size (0 for a file of a walk, not asked for), so
  // that another reader can read it through Begin(). Reading files on many
  // threads keeps the walk from bounding the speed.
  bool NextOrDefer(Chunk& chunk, bool& deferred, uint64_t& size);

  // The next Next() reads the deferred input of `deferred`, then returns
  // false; its chunks keep their place in the run's order.
  void Begin(const Chunk& deferred);
  // Stops reading the current input.
  void Abandon() { Close(); }

  size_t chunk_bytes() const { return chunk_bytes_; }

  // Lists a folder of the walk ahead of it (InputWalker::ReadAhead()); any
  // thread, beside the one reading. False when there is none to list now.
  bool ReadAhead() { return walker_ != nullptr && walker_->ReadAhead(); }

  // Each input the walk yields goes through `admission` before it is read.
  void set_admission(InputAdmission* admission) { admission_ = admission; }
  // Whether taking the walk's next step may wait for inputs before it to
  // be handed on.
  bool may_hold_back() const { return admission_ != nullptr; }

  // Takes back the bytes of a chunk that has been worked, so that reading
  // goes on in memory already in use. Any thread may call the pool's; a
  // reader of deferred inputs is called on its own thread.
  void Recycle(ByteBuffer&& bytes);

 private:
  ByteBuffer FreshBuffer();

  bool Read(Chunk& chunk, bool* deferred);
  bool StartInput(Chunk& chunk, bool* deferred);
  bool SmallRegularFile(const Input& input);
  bool Fill(size_t wanted, int& error);
  void Close();

  InputWalker* walker_;   // null: deferred inputs only
  InputAdmission* admission_ = nullptr;
  ChunkReader* pool_;     // where buffers come from and go back to
  const size_t chunk_bytes_;
  uint64_t next_input_ = 0;  // the walk's position
  uint64_t input_index_ = 0;     // of the input being read
  uint64_t chunk_in_input_ = 0;  // of its next chunk
  std::shared_ptr<const Input> pending_;  // set by Begin()
  uint64_t pending_index_ = 0;
  uint64_t deferred_size_ = 0;
  std::shared_ptr<const Input> input_;  // the input being read, or null
  FileHandle fd_ = kNoFile;
  size_t contents_at_ = 0;  // of an input held in memory: how much is read
  bool end_of_input_ = false;
  bool inside_line_ = false;  // the next chunk goes on with a split line
  uint64_t line_ = 1;
  uint64_t offset_ = 0;  // of the next chunk's first byte in the input
  ByteBuffer carry_;  // bytes read and not yet handed out
  ByteBuffer kept_;  // a reader of deferred inputs: one buffer of its own
  Mutex recycled_mutex_;
  std::vector<ByteBuffer> recycled_;
};

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_CHUNKS_H
