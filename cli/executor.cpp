#include "executor.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnel::cli {

class OutputGate {
 public:
  virtual ~OutputGate() = default;
  virtual void Hand(ChunkResult& result) = 0;
};

void ChunkResult::Flush() { gate_->Hand(*this); }

std::string DescribeFailure(const std::exception& failure) {
  return std::string("internal failure: ") + failure.what();
}

namespace {

void ProcessGuarded(ChunkWorker& worker, const Chunk& chunk, ChunkResult& result) {
  try {
    worker.Process(chunk, result);
  } catch (const std::exception& failure) {
    result.messages += std::string("tarnel: ") + chunk.input->name + ": " + DescribeFailure(failure) + "\n";
    result.failed = true;
  }
}

}  // namespace

// One thread: read, work, hand on.
class InlineRun : public OutputGate {
 public:
  InlineRun(ChunkReader& reader, Job& job) : reader_(reader), job_(job) {}

  void Run() {
    std::unique_ptr<ChunkWorker> worker = job_.MakeWorker();
    Chunk chunk;
    while (reader_.Next(chunk)) {
      std::unique_ptr<ChunkResult> result = job_.MakeResult();
      result->gate_ = this;
      current_ = &chunk;
      if (chunk.kind == Chunk::Kind::kText) ProcessGuarded(*worker, chunk, *result);
      if (!result->out.empty()) job_.Output(chunk, result->out);
      result->out.clear();
      job_.Finished(chunk, *result);
      reader_.Recycle(std::move(chunk.bytes));
    }
    worker->Finish();
  }

  void Hand(ChunkResult& result) override {
    job_.Output(*current_, result.out);
    result.out.clear();
  }

 private:
  ChunkReader& reader_;
  Job& job_;
  const Chunk* current_ = nullptr;
};

// A reader thread, worker threads, and the calling thread handing on.
class ParallelRun : public OutputGate {
 public:
  ParallelRun(ChunkReader& reader, Job& job, unsigned jobs)
      : reader_(reader), job_(job), jobs_(jobs), window_limit_(2 * static_cast<size_t>(jobs) + 2) {}

  void Run() {
    std::thread reader([this] { Read(); });
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < jobs_; ++i) workers.emplace_back([this] { Work(); });
    HandOn();
    reader.join();
    for (std::thread& worker : workers) worker.join();
    if (reader_failure_) std::rethrow_exception(reader_failure_);
  }

  // A worker's piece of output: kept until the emitting thread writes it.
  // A chunk whose turn has not come waits while an earlier piece is held.
  void Hand(ChunkResult& result) override {
    Slot* slot = static_cast<Slot*>(result.slot_);
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return window_.front().get() == slot || slot->held_bytes < ChunkResult::kFlushBytes; });
    slot->held_bytes += result.out.size();
    slot->pieces.push_back(std::move(result.out));
    result.out = std::string();
    lock.unlock();
    ready_.notify_one();
  }

 private:
  struct Slot {
    Chunk chunk;
    std::unique_ptr<ChunkResult> result;
    std::deque<std::string> pieces;  // output handed over, not yet written
    size_t held_bytes = 0;
    bool done = false;
  };

  void Read() {
    try {
      for (;;) {
        auto slot = std::make_unique<Slot>();
        if (!reader_.Next(slot->chunk)) break;
        slot->result = job_.MakeResult();
        slot->result->gate_ = this;
        slot->result->slot_ = slot.get();
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return window_.size() < window_limit_; });
        window_.push_back(std::move(slot));
        lock.unlock();
        work_.notify_one();
      }
    } catch (...) {
      reader_failure_ = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      reading_done_ = true;
    }
    work_.notify_all();
    ready_.notify_all();
  }

  void Work() {
    std::unique_ptr<ChunkWorker> worker = job_.MakeWorker();
    for (;;) {
      Slot* slot;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [this] { return untaken_ < window_.size() || reading_done_; });
        if (untaken_ == window_.size()) break;
        slot = window_[untaken_++].get();
      }
      if (slot->chunk.kind == Chunk::Kind::kText) ProcessGuarded(*worker, slot->chunk, *slot->result);
      {
        std::lock_guard lock(mutex_);
        slot->done = true;
      }
      ready_.notify_one();
    }
    worker->Finish();
  }

  void HandOn() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] {
        if (window_.empty()) return reading_done_;
        return window_.front()->done || !window_.front()->pieces.empty();
      });
      if (window_.empty()) return;
      Slot& head = *window_.front();
      if (!head.pieces.empty()) {
        std::string piece = std::move(head.pieces.front());
        head.pieces.pop_front();
        head.held_bytes -= piece.size();
        lock.unlock();
        turn_.notify_all();
        job_.Output(head.chunk, piece);
        lock.lock();
        continue;
      }
      std::unique_ptr<Slot> finished = std::move(window_.front());
      window_.pop_front();
      --untaken_;
      lock.unlock();
      room_.notify_one();
      turn_.notify_all();
      if (!finished->result->out.empty()) job_.Output(finished->chunk, finished->result->out);
      finished->result->out.clear();
      job_.Finished(finished->chunk, *finished->result);
      reader_.Recycle(std::move(finished->chunk.bytes));
      finished.reset();
      lock.lock();
    }
  }

  ChunkReader& reader_;
  Job& job_;
  const unsigned jobs_;
  const size_t window_limit_;

  std::mutex mutex_;
  std::condition_variable work_;   // a chunk to take, or the end of reading
  std::condition_variable ready_;  // the head chunk has output or is done
  std::condition_variable turn_;   // the head moved on, or a piece was written
  std::condition_variable room_;   // the window has room for another chunk
  std::deque<std::unique_ptr<Slot>> window_;  // read and not yet handed on
  size_t untaken_ = 0;                        // index of the first chunk no worker took
  bool reading_done_ = false;
  std::exception_ptr reader_failure_;
};

void RunOrdered(ChunkReader& reader, Job& job, unsigned jobs) {
  if (jobs <= 1) {
    InlineRun(reader, job).Run();
  } else {
    ParallelRun(reader, job, jobs).Run();
  }
}

}  // namespace tarnel::cli
