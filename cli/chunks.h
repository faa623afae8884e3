// Inputs read as chunks of whole lines, so that a file of any size is
// worked in bounded memory and the chunks of one file can go to different
// threads.
#ifndef TARNEL_CLI_CHUNKS_H
#define TARNEL_CLI_CHUNKS_H

#include <mutex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inputs.h"

namespace tarnel::cli {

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
  uint64_t sequence = 0;    // position among all chunks of the run
  uint64_t first_line = 1;  // number of the line the first byte belongs to
  std::string bytes;
  bool first = true;  // the input's first chunk
  bool last = true;   // the input's last chunk
  bool begins_inside_line = false;
  bool ends_inside_line = false;
  std::string problem;  // kProblem: why, such as "Permission denied"
};

// How large chunks grow before they are cut at a line end.
inline constexpr size_t kChunkBytes = 256 * 1024;
// How much of an input the test for a binary file looks at.
inline constexpr size_t kBinaryProbeBytes = 32 * 1024;

// ChunkReader
//
// Reads the inputs of a walker, one after the other, as chunks. Every input
// gives at least one chunk, the last one with `last` set; an empty file
// gives one empty text chunk. Problems of the walk come as problem chunks
// of their own.
class ChunkReader {
 public:
  explicit ChunkReader(InputWalker& walker, size_t chunk_bytes = kChunkBytes);
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Fills `chunk` with the next chunk; false after the last one.
  bool Next(Chunk& chunk);

  // Takes back the bytes of a chunk that has been worked, so that reading
  // goes on in memory already in use. Any thread may call it.
  void Recycle(std::string&& bytes);

 private:
  std::string FreshBuffer();

  bool StartInput(Chunk& chunk);
  bool Fill(size_t wanted, int& error);
  void Close();

  InputWalker& walker_;
  const size_t chunk_bytes_;
  uint64_t sequence_ = 0;
  std::shared_ptr<const Input> input_;  // the input being read, or null
  int fd_ = -1;
  bool end_of_input_ = false;
  bool inside_line_ = false;  // the next chunk goes on with a split line
  uint64_t line_ = 1;
  std::string carry_;  // bytes read and not yet handed out
  std::mutex recycled_mutex_;
  std::vector<std::string> recycled_;
};

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_CHUNKS_H
