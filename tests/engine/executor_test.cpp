// A worker that cannot be made, on a thread of its own: the run still ends,
// and every chunk it would have worked is handed on as failed, with why.
#include "executor.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel::cli {
namespace {

class UnmadeWorkerJob : public Job {
 public:
  std::unique_ptr<ChunkWorker> MakeWorker() override { throw std::length_error("too long for a host string"); }
  void Output(const Chunk&, std::string_view bytes) override { output += bytes; }
  void Finished(const Chunk& chunk, ChunkResult& result) override {
    if (chunk.kind != Chunk::Kind::kText) return;
    ++text_chunks;
    if (result.failed && result.messages.find("internal failure: too long for a host string") != std::string::npos) {
      ++failed_with_reason;
    }
  }

  std::string output;
  int text_chunks = 0;
  int failed_with_reason = 0;
};

TEST(Executor, AWorkerThatCannotBeMadeFailsItsChunksAndTheRunEnds) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string path = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/tarnel-unmade-XXXXXX";
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream file(path, std::ios::binary);
    for (int line = 0; line < 20000; ++line) file << "x = " << line << " ' note\r\n";
  }
  for (const unsigned jobs : {2u, 4u}) {
    SCOPED_TRACE(jobs);
    InputWalker walker({path});
    ChunkReader reader(walker, 4096);  // many chunks
    UnmadeWorkerJob job;
    RunOrdered(reader, job, jobs);
    EXPECT_GT(job.text_chunks, 4);
    EXPECT_EQ(job.failed_with_reason, job.text_chunks);
    EXPECT_EQ(job.output, "");
  }
  unlink(path.c_str());
}

}  // namespace
}  // namespace tarnel::cli
