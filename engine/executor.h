// Chunks worked on every core, their results handed on in input order.
#ifndef TARNEL_CLI_EXECUTOR_H
#define TARNEL_CLI_EXECUTOR_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "chunks.h"
#include "encoding.h"

namespace tarnel::cli {

class OutputGate;

// ChunkResult
//
// What a worker makes of one chunk. A command that gathers figures derives
// from it.
class ChunkResult {
 public:
  virtual ~ChunkResult() = default;

  std::string out;       // for standard output, or the file being rewritten
  std::string messages;  // for standard error, each line complete
  bool failed = false;   // a problem the exit status must tell
  // Set by the line filters: whether the chunk holds a line feed, and a
  // carriage return that is not its input's last byte (of a file whose
  // lines may end in CR alone).
  bool line_feed = false;
  bool inner_carriage_return = false;
  // The code page the chunk was read in, and whether --encoding auto was
  // sure of it.
  CodePageChoice code_page;
  // The command would not work the chunk (it left its input as it was):
  // a rewrite of the input is given up.
  bool refused = false;

  // Hands `out` on once it has grown large, so that a chunk's output never
  // piles up: at once when the chunk's turn has come, else after waiting
  // while an earlier piece of it is still held.
  void FlushIfLarge() {
    if (out.size() >= kFlushBytes && gate_ != nullptr) Flush();
  }

  static constexpr size_t kFlushBytes = 256 * 1024;

 private:
  friend class InlineRun;
  friend class ParallelRun;
  void Flush();
  OutputGate* gate_ = nullptr;
  void* slot_ = nullptr;
};

// ChunkWorker
//
// One per thread, made on the thread that uses it.
class ChunkWorker {
 public:
  virtual ~ChunkWorker() = default;
  // Called for text chunks only; a worker may be given a chunk from before
  // one it has worked already.
  virtual void Process(const Chunk& chunk, ChunkResult& result) = 0;
  // Whether Process() sets the thread's code page itself, through
  // UseChunkCodePage(), when it needs it: telling a chunk's code page reads
  // the chunk, which a search that finds nothing it could be needed for
  // can spare.
  virtual bool ChoosesCodePage() const { return false; }
  // Called on the worker's thread after its last chunk, before RunOrdered()
  // returns: a worker that gathers across chunks hands on what it gathered.
  virtual void Finish() {}
};

// UseChunkCodePage()
//
// Sets the thread's code page to the chunk's: a document's module in its
// project's (unless --encoding names one), other chunks as their bytes and
// --encoding say (UseCodePageFor()); result.code_page tells which.
void UseChunkCodePage(const Chunk& chunk, ChunkResult& result);

// Job
//
// A command's side of a run. MakeWorker() runs on each worker thread;
// Output() and Finished() run on the thread that called RunOrdered(), one
// chunk after the other in input order: Output() with each piece of a
// chunk's output, then Finished() with the chunk and what is left of its
// result.
class Job {
 public:
  virtual ~Job() = default;
  virtual std::unique_ptr<ChunkWorker> MakeWorker() = 0;
  virtual std::unique_ptr<ChunkResult> MakeResult() { return std::make_unique<ChunkResult>(); }
  virtual void Output(const Chunk& chunk, std::string_view bytes) = 0;
  virtual void Finished(const Chunk& chunk, ChunkResult& result) = 0;
};

// RunOrdered()
//
// Reads every chunk and hands each to a worker. With one job everything
// happens on the calling thread; with more, up to `jobs` worker threads,
// started as the walk goes on, and the calling thread, which hands results
// on in order. A worker out of work walks on itself: the files of a walk
// go to workers in slots of several files, which the worker reads and
// works chunk after chunk, and a file named on the command line of a chunk
// or more (or standard input) is read by the walk a chunk per slot; a
// worker that finds no slot while another walks lists the walk's next
// folders ahead of it (InputWalker::ReadAhead()). A file of a walk larger
// than a chunk is shared out: the worker that meets it reads on and gives
// each chunk a slot of its own, at most 4 x jobs chunks ahead of their
// working, and goes on with the large files after it in its slot. At most 8 x jobs + 2 slots of the walk are
// walked and not yet handed on (the shared-out chunks come on top), each
// holding at most one chunk's bytes while it is worked (the walk reads
// ahead at most 2 x jobs + 2 whole chunks) and at most about twice
// ChunkResult::kFlushBytes of output that is not its turn, so memory stays
// bounded whatever the size of the inputs. Besides, up to 64 x jobs slots
// worked to no output may wait for their turn.
void RunOrdered(ChunkReader& reader, Job& job, unsigned jobs);

// An exception a worker or the reader threw, turned into a message.
std::string DescribeFailure(const std::exception& failure);

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_EXECUTOR_H
