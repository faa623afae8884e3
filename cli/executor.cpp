#include "executor.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "encoding.h"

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
    // The routines read the chunk in its code page.
    UseCodePageFor(chunk.bytes);
    worker.Process(chunk, result);
  } catch (const std::exception& failure) {
    result.messages += std::string("tarnel: ") + chunk.input->name + ": " + DescribeFailure(failure) + "\n";
    result.failed = true;
  }
}

// A chunk for a worker that could not be made: failed, with the reason.
void FailUnworked(const std::exception_ptr& unmade, const Chunk& chunk, ChunkResult& result) {
  try {
    std::rethrow_exception(unmade);
  } catch (const std::exception& failure) {
    result.messages += std::string("tarnel: ") + chunk.input->name + ": " + DescribeFailure(failure) + "\n";
  } catch (...) {
    result.messages += std::string("tarnel: ") + chunk.input->name + ": internal failure\n";
  }
  result.failed = true;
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
      : reader_(reader), job_(job), jobs_(jobs), window_limit_(8 * static_cast<size_t>(jobs) + 2),
        light_limit_(64 * static_cast<size_t>(jobs)),
        weight_limit_((2 * static_cast<size_t>(jobs) + 2) * reader.chunk_bytes()), awake_(jobs) {}

  void Run() {
    std::thread reader([this] { Read(); });
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < jobs_; ++i) workers.emplace_back([this] { Work(); });
    HandOn();
    reader.join();
    for (std::thread& worker : workers) worker.join();
    if (reader_failure_) std::rethrow_exception(reader_failure_);
    if (hand_on_failure_) std::rethrow_exception(hand_on_failure_);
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
    bool deferred = false;  // a small file no worker has read yet, or one that grew
    bool light = false;     // worked to no output, its bytes given back
    size_t weight = 0;      // the bytes it may hold: a chunk's, or a small file's
  };

  void Read() {
    try {
      for (;;) {
        auto slot = std::make_unique<Slot>();
        uint64_t size = 0;
        if (!reader_.NextOrDefer(slot->chunk, slot->deferred, size)) break;
        // A small file weighs its size (and a little for what it costs
        // besides), so that many fit in the window while few chunks do.
        slot->weight = slot->deferred ? static_cast<size_t>(size) + kSlotBytes : reader_.chunk_bytes();
        slot->result = job_.MakeResult();
        slot->result->gate_ = this;
        slot->result->slot_ = slot.get();
        std::unique_lock lock(mutex_);
        reader_waits_ = true;
        waiting_weight_ = slot->weight;
        room_.wait(lock, [&] { return HasRoom(slot->weight); });
        reader_waits_ = false;
        window_weight_ += slot->weight;
        window_.push_back(std::move(slot));
        const bool wake = ShouldWake();
        lock.unlock();
        if (wake) work_.notify_one();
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

  // A small file read on the worker's thread, so that reading is shared out
  // too. One that grew past a chunk stays deferred and is read in order when
  // its turn comes.
  void ReadDeferred(ChunkReader& own, Slot& slot) {
    own.Begin(slot.chunk);
    Chunk read;
    try {
      if (!own.Next(read)) return;
    } catch (...) {
      own.Abandon();
      return;
    }
    if (!read.last) {
      own.Abandon();
      own.Recycle(std::move(read.bytes));
      return;
    }
    slot.chunk = std::move(read);
    slot.deferred = false;
  }

  // A deferred file that grew: read here, chunk after chunk, as with one job.
  void RunDeferred(const Chunk& deferred) {
    try {
      ChunkReader own(reader_);
      own.Begin(deferred);
      InlineRun(own, job_).Run();
    } catch (...) {
      if (!hand_on_failure_) hand_on_failure_ = std::current_exception();
    }
  }

  void Work() {
    // No exception may leave a worker's thread; every chunk it takes is
    // still handed on.
    std::unique_ptr<ChunkWorker> worker;
    std::exception_ptr unmade;
    try {
      worker = job_.MakeWorker();
    } catch (...) {
      unmade = std::current_exception();
    }
    ChunkReader own(reader_);
    for (;;) {
      Slot* slot;
      slot = Take();
      if (slot == nullptr) break;
      if (slot->deferred) ReadDeferred(own, *slot);
      if (!slot->deferred && slot->chunk.kind == Chunk::Kind::kText) {
        if (worker) {
          ProcessGuarded(*worker, slot->chunk, *slot->result);
        } else {
          FailUnworked(unmade, slot->chunk, *slot->result);
        }
      }
      // A chunk worked to no output, as with a command that gathers
      // figures, gives its bytes back at once and weighs next to nothing:
      // many such may wait behind a slow head, and every core stays busy.
      ByteBuffer worked;
      bool head;
      bool room;
      {
        std::lock_guard lock(mutex_);
        if (!slot->deferred && slot->result->out.empty() && slot->pieces.empty()) {
          slot->chunk.bytes_given_back = slot->chunk.bytes.size();
          worked = std::move(slot->chunk.bytes);
          window_weight_ -= slot->weight - kSlotBytes;
          slot->weight = kSlotBytes;
          slot->light = true;
          ++light_;
        }
        slot->done = true;
        head = window_.front().get() == slot;
        // The reader is woken only when its next chunk now fits.
        room = slot->light && reader_waits_ && HasRoom(waiting_weight_);
      }
      own.Recycle(std::move(worked));
      if (room) room_.notify_one();
      // A chunk behind the head is looked at when the head is handed on.
      if (head) ready_.notify_one();
    }
    if (worker) worker->Finish();
  }

  // Whether a slot of that weight may join the window.
  bool HasRoom(size_t weight) const {
    return window_.empty() || (window_.size() - light_ < window_limit_ && light_ < light_limit_ &&
                               window_weight_ + weight <= weight_limit_);
  }

  // Whether a sleeping worker should be woken: when more chunks wait than
  // there are workers awake to take them. Waking a thread costs the waker
  // about as much as walking on to a small file; a worker awake takes the
  // next chunk when it is done with its own without that.
  bool ShouldWake() const { return awake_ < jobs_ && window_.size() - untaken_ > awake_; }

  // The next chunk to work, or null once reading is over and every chunk is
  // taken. A worker that takes a chunk wakes another while chunks pile up,
  // so that the waking is shared out and seldom falls to the reader.
  Slot* Take() {
    std::unique_lock lock(mutex_);
    if (untaken_ == window_.size() && !reading_done_) {
      --awake_;
      work_.wait(lock, [this] { return untaken_ < window_.size() || reading_done_; });
      ++awake_;
    }
    if (untaken_ == window_.size()) return nullptr;
    Slot* slot = window_[untaken_++].get();
    const bool wake = ShouldWake();
    lock.unlock();
    if (wake) work_.notify_one();
    return slot;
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
      window_weight_ -= finished->weight;
      if (finished->light) --light_;
      lock.unlock();
      room_.notify_one();
      turn_.notify_all();
      if (finished->deferred) {
        RunDeferred(finished->chunk);
      } else {
        if (!finished->result->out.empty()) job_.Output(finished->chunk, finished->result->out);
        finished->result->out.clear();
        job_.Finished(finished->chunk, *finished->result);
        reader_.Recycle(std::move(finished->chunk.bytes));
      }
      finished.reset();
      lock.lock();
    }
  }

  ChunkReader& reader_;
  Job& job_;
  const unsigned jobs_;
  static constexpr size_t kSlotBytes = 4096;
  const size_t window_limit_;  // of the slots but the light ones
  const size_t light_limit_;
  const size_t weight_limit_;

  std::mutex mutex_;
  std::condition_variable work_;   // a chunk to take, or the end of reading
  std::condition_variable ready_;  // the head chunk has output or is done
  std::condition_variable turn_;   // the head moved on, or a piece was written
  std::condition_variable room_;   // the window has room for another chunk
  std::deque<std::unique_ptr<Slot>> window_;  // read and not yet handed on
  size_t untaken_ = 0;                        // index of the first chunk no worker took
  size_t window_weight_ = 0;                  // the weights of the window's slots
  size_t light_ = 0;                          // light slots in the window
  bool reader_waits_ = false;                 // for room in the window
  size_t waiting_weight_ = 0;                 // of the slot it waits to add
  unsigned awake_;                            // workers not waiting for a chunk
  bool reading_done_ = false;
  std::exception_ptr reader_failure_;
  std::exception_ptr hand_on_failure_;
};

void RunOrdered(ChunkReader& reader, Job& job, unsigned jobs) {
  if (jobs <= 1) {
    InlineRun(reader, job).Run();
  } else {
    ParallelRun(reader, job, jobs).Run();
  }
}

}  // namespace tarnel::cli
