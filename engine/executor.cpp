#include "executor.h"

#include <atomic>
#include <deque>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "encoding.h"
#include "locks.h"
#include "tarnel/tarnel.h"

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

void UseChunkCodePage(const Chunk& chunk, ChunkResult& result) {
  // The routines read the chunk in its code page: a module of a document
  // in its project's, which the document names, unless --encoding names
  // one.
  if (chunk.input->code_page != 0 && ChosenEncoding() == Encoding::kAuto &&
      tarnel_set_code_page(chunk.input->code_page) != 0) {
    result.code_page = {chunk.input->code_page, true};
  } else {
    result.code_page = UseCodePageFor(chunk.bytes);
  }
}

namespace {

void ProcessGuarded(ChunkWorker& worker, const Chunk& chunk, ChunkResult& result) {
  try {
    if (!worker.ChoosesCodePage()) UseChunkCodePage(chunk, result);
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

// Worker threads that walk the inputs, read and work them, and the calling
// thread handing the results on in order.
//
// A worker out of work takes the walk's next step itself, while no other
// does: up to kBatchFiles files of a walk, which the walk does not open,
// become one slot, and the worker reads each file of its slot and works it,
// chunk after chunk. So a small file costs the system calls of reading it
// and no thread handoff of its own. Standard input and a file named on the
// command line of a chunk or more are read by the walk, chunk by chunk, a
// slot each, so that their chunks are worked on every core. A worker that
// finds no slot while another walks lists the folders the walk comes to
// next. Workers start as the walk goes on, up to `jobs`.
class ParallelRun : public OutputGate {
 public:
  ParallelRun(ChunkReader& reader, Job& job, unsigned jobs)
      : reader_(reader), job_(job), jobs_(jobs), window_limit_(8 * static_cast<size_t>(jobs) + 2),
        light_limit_(64 * static_cast<size_t>(jobs)),
        weight_limit_((2 * static_cast<size_t>(jobs) + 2) * reader.chunk_bytes()) {
    SpinBeforeSleeping(mutex_);
  }

  void Run() {
    {
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this] { Work(); });
    }
    HandOn();
    // Workers start only while slots are handed on, so the list is
    // complete once the last one is and no start is under way.
    std::vector<std::thread> workers;
    {
      std::unique_lock lock(mutex_);
      closed_ = true;
      launched_.wait(lock, [this] { return launching_ == 0; });
      workers.swap(workers_);
    }
    for (std::thread& worker : workers) worker.join();
    if (failure_) std::rethrow_exception(failure_);
  }

  // A worker's piece of output: kept until the emitting thread writes it.
  // A slot whose turn has not come waits while an earlier piece is held.
  void Hand(ChunkResult& result) override {
    Item* item = static_cast<Item*>(result.slot_);
    Slot& slot = *item->slot;
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return window_.front().get() == &slot || slot.held_bytes < ChunkResult::kFlushBytes; });
    Publish(slot);
    slot.held_bytes += result.out.size();
    slot.events.push_back(Event{item, std::move(result.out), nullptr});
    result.out = std::string();
    const bool head = window_.front().get() == &slot;
    lock.unlock();
    if (head) ready_.notify_one();
  }

 private:
  struct Slot;

  // A chunk worked, with what came of it.
  struct Item {
    Chunk chunk;  // its bytes given back once worked
    std::unique_ptr<ChunkResult> result;
    Slot* slot = nullptr;
  };

  // What a slot has for the emitting thread, in order: a piece of an
  // item's output, and with `finished` the item's end.
  struct Event {
    Item* item;
    std::string piece;
    std::unique_ptr<Item> finished;
  };

  struct Slot {
    Chunk chunk;                // a chunk the reader read, when `files` is empty
    bool taken = false;
    bool spread = false;        // a chunk of a large file of a walk, read by the worker that met it
    std::vector<Chunk> files;   // inputs for the worker to read, in order
    std::deque<Event> events;   // not yet handed on
    std::vector<Event> quiet;   // items of little output, held by the worker until it next takes the lock
    size_t quiet_bytes = 0;     // of their output
    size_t held_bytes = 0;      // of the pieces in `events`
    bool done = false;
    bool light = false;         // done with no output held
    size_t weight = 0;          // the bytes it may hold
  };

  static constexpr size_t kBatchFiles = 16;
  static constexpr size_t kSlotBytes = 4096;
  // How much output a worker holds back from the emitting thread.
  static constexpr size_t kQuietBytes = 64 * 1024;

  // One step of the walk, taken by a worker out of work while no other
  // walks: up to kBatchFiles files of a walk or small files named, as one
  // slot, or one chunk the reader read, as another. Called and returning
  // with the lock held; it walks without it.
  void WalkStep(std::unique_lock<Mutex>& lock) {
    walking_ = true;
    lock.unlock();
    std::unique_ptr<Slot> made;
    bool more = true;
    try {
      for (;;) {
        Chunk chunk;
        bool deferred = false;
        uint64_t size = 0;
        if (lookahead_) {
          chunk = std::move(*lookahead_);
          lookahead_.reset();
        } else if (!reader_.NextOrDefer(chunk, deferred, size)) {
          more = false;
          break;
        }
        if (deferred) {
          if (!made) {
            made = std::make_unique<Slot>();
            made->weight = kSlotBytes;
          }
          // A file of a known size may be read into one buffer of its own.
          made->weight += static_cast<size_t>(size);
          made->files.push_back(std::move(chunk));
          // An input that may wait for the inputs before it to be handed
          // on is not walked past while they are still in the walk's hands.
          if (made->files.size() == kBatchFiles || reader_.may_hold_back()) break;
          continue;
        }
        // A chunk the reader read: a slot of its own, after the files before it.
        if (made) {
          lookahead_ = std::move(chunk);
          break;
        }
        made = std::make_unique<Slot>();
        made->chunk = std::move(chunk);
        made->weight = reader_.chunk_bytes();
        break;
      }
    } catch (...) {
      Failed(std::current_exception());
      more = false;
    }
    lock.lock();
    if (made) {
      reader_waits_ = true;
      waiting_weight_ = made->weight;
      room_.wait(lock, [&] { return HasRoom(made->weight); });
      reader_waits_ = false;
      window_weight_ += made->weight;
      window_.push_back(std::move(made));
      ++untaken_;
    }
    walking_ = false;
    if (!more) {
      reading_done_ = true;
      work_.notify_all();
      ready_.notify_all();
    } else if (idle_ > 0) {
      work_.notify_one();  // one that waits takes the slot, or walks on
    } else if (workers_.size() + launching_ < jobs_) {
      // The walk has more than one slot's work: workers start, each
      // new one starting two more, so that all are soon at work.
      wide_ = true;
      lock.unlock();
      Launch(1);
      lock.lock();
    }
  }

  // Starts up to `count` more workers while there are fewer than `jobs`;
  // without the lock. A worker that cannot be started is done without.
  void Launch(unsigned count) {
    for (unsigned started = 0; started < count; ++started) {
      {
        std::lock_guard lock(mutex_);
        if (closed_ || workers_.size() + launching_ >= jobs_) return;
        ++launching_;
      }
      std::thread worker;
      try {
        worker = std::thread([this] { Work(); });
      } catch (const std::system_error&) {
      }
      std::lock_guard lock(mutex_);
      if (worker.joinable()) workers_.push_back(std::move(worker));
      if (--launching_ == 0 && closed_) launched_.notify_all();
      if (!worker.joinable() && workers_.empty()) return;
    }
  }

  void Failed(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(failure);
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
    bool wide;
    {
      std::lock_guard lock(mutex_);
      wide = wide_;
    }
    if (wide) Launch(2);
    while (Slot* slot = Take()) {
      const bool slot_files_empty = slot->files.empty();
      size_t spread_from = slot->files.size();  // a large file met here: the files from it on
      Chunk first;                              // its first chunk, shared out with the others
      try {
        if (slot->files.empty()) {
          WorkOn(worker.get(), unmade, own, *slot, std::move(slot->chunk));
        } else {
          for (size_t file = 0; file < slot->files.size(); ++file) {
            own.Begin(slot->files[file]);
            Chunk chunk;
            if (!own.Next(chunk)) continue;
            if (!chunk.last) {
              first = std::move(chunk);
              spread_from = file;
              break;
            }
            WorkOn(worker.get(), unmade, own, *slot, std::move(chunk));
          }
        }
      } catch (...) {
        own.Abandon();
        Failed(std::current_exception());
        spread_from = slot->files.size();
      }
      std::vector<Chunk> after;
      for (size_t file = spread_from + 1; file < slot->files.size(); ++file) after.push_back(std::move(slot->files[file]));
      Slot* rest = nullptr;
      if (spread_from < slot->files.size()) {
        // Holds the place of what follows, so that nothing after it is
        // handed on before the large file's chunks are in the window.
        auto placeholder = std::make_unique<Slot>();
        placeholder->taken = true;
        placeholder->weight = kSlotBytes;
        rest = placeholder.get();
        std::lock_guard lock(mutex_);
        Insert(std::move(placeholder), slot, false);
        ++spreading_;
      }
      Done(*slot, !slot_files_empty);
      if (rest != nullptr) Spread(worker.get(), unmade, own, rest, std::move(after), std::move(first));
    }
    if (worker) worker->Finish();
  }

  // A large file of a walk, whose first chunk is `first`, met in the slot
  // before `rest`: read here chunk after chunk, each chunk a slot of its own
  // placed before `rest`, so that every worker works on it. The files of
  // the slot after it (`after`) follow it here while they are large (the
  // first small one as a slot of its own too); then `rest` becomes a slot
  // of the files left. While as many such chunks as four per job are read
  // and not yet worked, this worker works one of them or waits.
  void Spread(ChunkWorker* worker, const std::exception_ptr& unmade, ChunkReader& own, Slot* rest,
              std::vector<Chunk> after, Chunk first) {
    size_t followed = 0;  // files of `after` read here
    try {
      Chunk chunk = std::move(first);
      for (bool have = true; have;) {
        const bool ended = chunk.last;
        ShareOut(worker, unmade, own, rest, std::move(chunk));
        if (!ended) {
          have = own.Next(chunk);
          continue;
        }
        have = false;
        while (!have && followed < after.size()) {
          own.Begin(after[followed++]);
          have = own.Next(chunk);
        }
        if (have && chunk.last) {
          // A small file: it ends the sharing out, and the workers read
          // the files after it.
          ShareOut(worker, unmade, own, rest, std::move(chunk));
          have = false;
        }
      }
    } catch (...) {
      own.Abandon();
      Failed(std::current_exception());
    }
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(followed));
    const bool more_files = !after.empty();
    {
      std::lock_guard lock(mutex_);
      --spreading_;
      if (more_files) {
        rest->files = std::move(after);
        rest->taken = false;
        ++untaken_;
      }
    }
    // Workers may wait for the end of the spread as for the end of the walk.
    work_.notify_all();
    if (!more_files) Done(*rest);
  }

  // A chunk read by the worker sharing a large file out: a slot of its own
  // before `rest`, once fewer than four per job are in flight.
  void ShareOut(ChunkWorker* worker, const std::exception_ptr& unmade, ChunkReader& own, Slot* rest, Chunk chunk) {
    auto slot = std::make_unique<Slot>();
    slot->chunk = std::move(chunk);
    slot->weight = reader_.chunk_bytes();
    slot->spread = true;
    std::unique_lock lock(mutex_);
    while (spread_in_flight_ >= 4 * static_cast<size_t>(jobs_)) {
      // Works one itself only while no worker waits for one, so that
      // reading on is seldom held up.
      Slot* help = idle_ == 0 ? TakeSpread() : nullptr;
      if (help != nullptr) {
        lock.unlock();
        WorkOn(worker, unmade, own, *help, std::move(help->chunk));
        Done(*help);
        lock.lock();
        continue;
      }
      spread_worked_.wait(lock);
    }
    ++spread_in_flight_;
    Insert(std::move(slot), rest, true);
    const bool start = idle_ == 0 && workers_.size() + launching_ < jobs_;
    lock.unlock();
    if (start) {
      Launch(1);
    } else {
      work_.notify_one();
    }
  }

  // Puts a slot right before `next` (true) or right after it (false); under
  // the lock. `next` is in the window: a slot not yet done is never handed
  // on.
  void Insert(std::unique_ptr<Slot> slot, Slot* next, bool before) {
    auto at = window_.begin();
    while (at->get() != next) ++at;
    if (!before) ++at;
    window_weight_ += slot->weight;
    if (!slot->taken) ++untaken_;
    window_.insert(at, std::move(slot));
  }

  // An untaken chunk of a large file, marked taken; under the lock.
  Slot* TakeSpread() {
    for (const std::unique_ptr<Slot>& slot : window_) {
      if (!slot->taken && slot->spread) {
        slot->taken = true;
        --untaken_;
        return slot.get();
      }
    }
    return nullptr;
  }

  // Works one chunk and gives its bytes back at once: what is handed on is
  // its output and its result.
  void WorkOn(ChunkWorker* worker, const std::exception_ptr& unmade, ChunkReader& own, Slot& slot, Chunk chunk) {
    auto item = std::make_unique<Item>();
    item->chunk = std::move(chunk);
    item->slot = &slot;
    item->result = job_.MakeResult();
    item->result->gate_ = this;
    item->result->slot_ = item.get();
    if (item->chunk.kind == Chunk::Kind::kText) {
      if (worker != nullptr) {
        ProcessGuarded(*worker, item->chunk, *item->result);
      } else {
        FailUnworked(unmade, item->chunk, *item->result);
      }
    }
    item->chunk.bytes_given_back += item->chunk.bytes.size();
    own.Recycle(std::move(item->chunk.bytes));
    item->chunk.bytes = ByteBuffer();

    Item* const raw = item.get();
    std::string& out = raw->result->out;
    if (slot.quiet_bytes + out.size() < kQuietBytes) {
      // Little to bound: the item waits with the worker, without the lock,
      // as a file's count line or a few matches do.
      slot.quiet_bytes += out.size();
      slot.quiet.push_back(Event{raw, std::move(out), std::move(item)});
      raw->result->out = std::string();
      return;
    }
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return window_.front().get() == &slot || slot.held_bytes < ChunkResult::kFlushBytes; });
    Publish(slot);
    slot.held_bytes += out.size();
    slot.events.push_back(Event{raw, std::move(out), std::move(item)});
    raw->result->out = std::string();
    // The emitting thread is woken for the head when its output has grown
    // large, and otherwise once the slot is done.
    const bool wake = window_.front().get() == &slot && slot.held_bytes >= ChunkResult::kFlushBytes;
    lock.unlock();
    if (wake) ready_.notify_one();
  }

  // The items a worker held back go before what it hands on next; under
  // the lock.
  static void Publish(Slot& slot) {
    for (Event& event : slot.quiet) slot.events.push_back(std::move(event));
    slot.quiet.clear();
    slot.held_bytes += slot.quiet_bytes;
    slot.quiet_bytes = 0;
  }

  // A slot done with no output held weighs next to nothing: many such may
  // wait behind a slow head, and every core stays busy.
  // With `files`, the slot was one of files of a walk, read by this worker.
  void Done(Slot& slot, bool files = false) {
    bool head;
    bool room;
    bool spread_worked = false;
    bool over = false;
    {
      std::lock_guard lock(mutex_);
      if (files) {
        --reading_files_;
        over = reading_done_ && untaken_ == 0 && spreading_ == 0 && reading_files_ == 0;
      }
      Publish(slot);
      slot.done = true;
      if (slot.spread) {
        --spread_in_flight_;
        spread_worked = true;
      }
      if (slot.held_bytes == 0) {
        window_weight_ -= slot.weight - kSlotBytes;
        slot.weight = kSlotBytes;
        slot.light = true;
        ++light_;
      }
      head = window_.front().get() == &slot;
      // The reader is woken only when its next slot now fits.
      room = slot.light && reader_waits_ && HasRoom(waiting_weight_);
    }
    if (room) room_.notify_one();
    if (head) ready_.notify_one();
    if (spread_worked) spread_worked_.notify_one();
    // Workers that wait may now find the run over.
    if (over) work_.notify_all();
  }

  // Whether a slot of that weight may join the window.
  bool HasRoom(size_t weight) const {
    return window_.empty() || (window_.size() - light_ < window_limit_ && light_ < light_limit_ &&
                               window_weight_ + weight <= weight_limit_);
  }

  // The next slot to work, or null once the walk is over and every slot is
  // taken. A worker out of work takes the walk's next step itself while no
  // other does, and waits for the one that does otherwise.
  Slot* Take() {
    std::unique_lock lock(mutex_);
    bool listed_none = false;  // the last try found no folder to list ahead
    for (;;) {
      const bool may_walk = !walking_ && !reading_done_;
      // While workers wait for as many slots as there are, the one that
      // walked walks on: handing the walk to a waiting thread would wait
      // for that thread to wake.
      if (untaken_ > 0 && !(may_walk && idle_ >= untaken_)) break;
      // A worker reading files may yet meet a large one and share it out.
      if (untaken_ == 0 && reading_done_ && spreading_ == 0 && reading_files_ == 0) return nullptr;
      if (may_walk) {
        WalkStep(lock);
        continue;
      }
      if (!reading_done_ && !listed_none) {
        // While another walks, the folders it comes to next are listed
        // here, so that the walk goes on at the pace of its files.
        lock.unlock();
        // Lists on while no slot is there to take, without the lock.
        do {
          listed_none = !reader_.ReadAhead();
        } while (!listed_none && untaken_.load(std::memory_order_relaxed) == 0);
        lock.lock();
        continue;
      }
      ++idle_;
      work_.wait(lock);
      --idle_;
      listed_none = false;
    }
    // The first untaken slot: a large file's chunks are placed before
    // slots already taken.
    for (const std::unique_ptr<Slot>& slot : window_) {
      if (!slot->taken) {
        slot->taken = true;
        --untaken_;
        if (!slot->files.empty()) ++reading_files_;
        return slot.get();
      }
    }
    return nullptr;  // not reached: untaken_ counts the slots not taken
  }

  void HandOn() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] {
        if (window_.empty()) return reading_done_;
        const Slot& head = *window_.front();
        return head.done || head.held_bytes >= ChunkResult::kFlushBytes;
      });
      if (window_.empty()) return;
      Slot& head = *window_.front();
      if (!head.events.empty()) {
        std::deque<Event> events;
        events.swap(head.events);
        head.held_bytes = 0;
        lock.unlock();
        turn_.notify_all();
        for (Event& event : events) {
          if (!event.piece.empty()) job_.Output(event.item->chunk, event.piece);
          if (event.finished) job_.Finished(event.finished->chunk, *event.finished->result);
        }
        events.clear();
        lock.lock();
        continue;
      }
      if (!head.done) continue;
      std::unique_ptr<Slot> finished = std::move(window_.front());
      window_.pop_front();
      window_weight_ -= finished->weight;
      if (finished->light) --light_;
      lock.unlock();
      room_.notify_one();
      turn_.notify_all();
      finished.reset();
      lock.lock();
    }
  }

  ChunkReader& reader_;
  Job& job_;
  const unsigned jobs_;
  const size_t window_limit_;  // of the slots but the light ones
  const size_t light_limit_;
  const size_t weight_limit_;

  Mutex mutex_;
  ConditionVariable work_;   // a slot to take, or the end of reading
  ConditionVariable ready_;  // the head slot has much output or is done
  ConditionVariable turn_;   // the head moved on, or its output was written
  ConditionVariable room_;   // the window has room for another slot
  std::deque<std::unique_ptr<Slot>> window_;  // read or walked, and not yet handed on
  std::vector<std::thread> workers_;          // started as the walk goes on
  bool walking_ = false;                      // a worker takes a step of the walk
  std::optional<Chunk> lookahead_;            // read by the last step, for the next; only the walking worker's
  std::atomic<size_t> untaken_ = 0;           // slots no worker took; changed under the lock
  size_t spread_in_flight_ = 0;               // chunks of large files of a walk, read and not yet worked
  size_t spreading_ = 0;                      // workers reading on in a large file of a walk
  size_t reading_files_ = 0;                  // workers working a slot of files of a walk
  ConditionVariable spread_worked_;           // one of those was worked
  size_t window_weight_ = 0;                  // the weights of the window's slots
  size_t light_ = 0;                          // light slots in the window
  bool reader_waits_ = false;                 // the walking worker, for room in the window
  size_t waiting_weight_ = 0;                 // of the slot it waits to add
  unsigned idle_ = 0;                         // workers waiting for the walk
  bool reading_done_ = false;
  bool wide_ = false;                         // the walk found more than one slot's work
  unsigned launching_ = 0;                    // workers being started, not yet in workers_
  bool closed_ = false;                       // every slot is handed on: no more workers start
  ConditionVariable launched_;                // launching_ came to 0 after closed_
  std::exception_ptr failure_;
};

void RunOrdered(ChunkReader& reader, Job& job, unsigned jobs) {
  if (jobs <= 1) {
    InlineRun(reader, job).Run();
  } else {
    ParallelRun(reader, job, jobs).Run();
  }
}

}  // namespace tarnel::cli
