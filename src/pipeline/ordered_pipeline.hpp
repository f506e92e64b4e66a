// src/pipeline: compressing and decoding blocks on many threads, taken back
// in order.
//
// A bounded, ordered pipeline: one producer thread fills slots in order, a
// pool of workers processes them in any order, and the consumer (the calling
// thread) takes them back strictly in order. At most as many items as there
// are slots are in flight, so memory stays fixed whatever the size of the
// data. Given one thread, the calling thread does all three, one item after
// another.
//
// Items change hands in batches, so that a thread wakes once per batch, not
// once per item: the producer publishes the items it filled a batch at a
// time, a worker claims a share of the waiting items at once and publishes
// them done together, and the consumer takes every item known done without
// the lock and gives its slots back a batch at a time. Whoever is about to
// wait publishes what it holds first, so no thread waits for something held
// back by a thread that waits in turn.
//
// Each worker thread owns one `Worker` object (its codec state, an open
// source file, scratch space), made when the thread starts and destroyed
// when its loop ends, before the thread returns. Nothing a worker holds is
// kept per thread by the run-time library: the order in which a thread
// library tears down such per-thread storage at thread exit is not ours to
// rely on.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/threads.hpp"

namespace zra {

// Items handed over at once: at most kMaxPipelineBatch, and small enough
// that every worker can hold a batch while the window holds as many again.
inline constexpr std::size_t kMaxPipelineBatch = 16;
inline std::size_t PipelineBatch(std::size_t window, unsigned workers) {
  return std::clamp<std::size_t>(window / (2 * std::max(1u, workers)), 1, kMaxPipelineBatch);
}

template <typename Slot, typename Worker>
class OrderedPipeline {
 public:
  // Fills the next slot; returns false when there is nothing more. Sets
  // `needs_work` to false for an item that the workers need not touch.
  // Before it waits for anything that only the consumer gives back, it
  // calls PublishProduced() of the pipeline it is given.
  using Produce = std::function<bool(Slot& slot, bool& needs_work, OrderedPipeline& pipeline)>;
  // Makes one worker's object; it must not throw.
  using MakeWorker = std::function<Worker()>;
  // Processes one slot with the calling worker's object.
  using Work = std::function<void(Worker& worker, Slot& slot)>;

  // Runs on up to `threads` worker threads and a producer thread, handing
  // over up to `batch` items at once (at least one, at most half the
  // slots). With one thread, or when the system starts no worker or no
  // producer, it runs on the calling thread alone: each Next() produces the
  // next item and, when it needs work, processes it with a worker object of
  // the caller's own. Both ways go through the same steps, so the items,
  // their order and their failures are the same.
  OrderedPipeline(std::vector<Slot>& slots, unsigned threads, std::size_t batch, Produce produce,
                  MakeWorker make_worker, Work work)
      : slots_(slots),
        batch_(std::clamp<std::size_t>(batch, 1, std::max<std::size_t>(1, slots.size() / 2))),
        states_(slots.size(), State::Done),
        sequences_(slots.size(), 0),
        errors_(slots.size()),
        produce_(std::move(produce)),
        make_worker_(std::move(make_worker)),
        work_(std::move(work)) {
    if (threads > 1) StartThreads(threads);
  }

  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  ~OrderedPipeline() { StopThreads(); }

  // The next item in order once it has been processed, or nullptr when the
  // producer has finished. Rethrows an unexpected exception of the producer
  // or a worker. The slot stays the caller's until Release().
  Slot* Next() {
    if (taken_ < known_done_) return Current();
    if (!threaded_) StepOnCallingThread();
    std::unique_lock lock(mutex_);
    // The slots given back so far go to the producer before this waits.
    const bool gave_back = released_ != taken_;
    released_ = taken_;
    if (gave_back) slot_free_.notify_one();
    item_done_.wait(lock, [&] { return Ready() || (producer_done_ && taken_ == produced_); });
    if (!Ready()) {
      if (error_) std::rethrow_exception(error_);
      return nullptr;
    }
    // Every item done from here on, in order, is the consumer's to take
    // without asking again: nobody else touches a done item.
    known_done_ = taken_ + 1;
    while (known_done_ < produced_ && states_[known_done_ % slots_.size()] == State::Done) ++known_done_;
    lock.unlock();
    return Current();
  }

  // Whether Next() has its item without waiting for another thread.
  bool HasReady() const { return taken_ < known_done_; }

  // Hands the slot returned by Next() back to the producer, which gets the
  // slots a batch at a time.
  void Release() {
    ++taken_;
    if (taken_ - released_ < batch_) return;
    {
      std::lock_guard lock(mutex_);
      released_ = taken_;
    }
    slot_free_.notify_one();
  }

  // For the producer function, before it waits for anything that only the
  // consumer gives back: publishes the items it has filled so far.
  void PublishProduced() { Publish(nullptr); }

 private:
  enum class State { Filled, Working, Done };

  // Workers first, then the producer: until the producer runs nothing is
  // produced, so a producer that cannot start leaves no item behind, and
  // the workers that did start are stopped again.
  void StartThreads(unsigned threads) {
    if (threads_.StartUpTo(threads, [this](unsigned) { WorkerLoop(); }) == 0) return;
    threaded_ = true;
    pending_work_.resize(batch_);
    if (!threads_.Start([this] { ProducerLoop(); })) StopThreads();
  }

  // Stops and joins every thread; the pipeline then runs on the calling
  // thread, should it still be asked for items. The threads' loops keep
  // every failure with its slot or as the producer's, so Join has nothing
  // to rethrow.
  void StopThreads() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    slot_free_.notify_all();
    work_ready_.notify_all();
    threads_.Join();
    threaded_ = false;
  }

  Slot* Current() {
    const std::size_t index = taken_ % slots_.size();
    if (errors_[index]) std::rethrow_exception(errors_[index]);
    return &slots_[index];
  }

  // Whether the item the consumer waits for is complete.
  bool Ready() const { return taken_ < produced_ && states_[taken_ % slots_.size()] == State::Done; }
  // The same as far as the other threads can tell, which is exact while the
  // consumer waits (it has given back every slot it took then). Called with
  // the mutex held.
  bool ConsumerMayBeReady() const {
    return released_ < produced_ && states_[released_ % slots_.size()] == State::Done;
  }

  // Publishes the producer's filled items, and `failure` as the reason
  // there is nothing more, and wakes a worker for each batch of work.
  void Publish(std::exception_ptr failure) {
    if (pending_count_ == 0 && !failure) return;
    std::size_t work = 0;
    bool ready = false;
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < pending_count_; ++i) {
        const std::size_t index = produced_ % slots_.size();
        errors_[index] = nullptr;
        sequences_[index] = produced_;
        states_[index] = pending_work_[i] ? State::Filled : State::Done;
        work += pending_work_[i] ? 1 : 0;
        ++produced_;
      }
      if (failure) error_ = failure;
      ready = ConsumerMayBeReady();
    }
    pending_start_ += pending_count_;
    pending_count_ = 0;
    for (std::size_t woken = 0; woken * batch_ < work; ++woken) work_ready_.notify_one();
    if (ready) item_done_.notify_one();
  }

  void Finish() {
    {
      std::lock_guard lock(mutex_);
      producer_done_ = true;
    }
    item_done_.notify_one();
  }

  // Without threads: produces the item the consumer asks for and processes
  // it, unless nothing is left or it is there already (asked again before
  // its Release).
  void StepOnCallingThread() {
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      if (producer_done_ || taken_ < produced_) return;
      index = produced_ % slots_.size();
    }
    bool needs_work = true;
    bool more = false;
    std::exception_ptr failure;
    try {
      more = produce_(slots_[index], needs_work, *this);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      if (failure) error_ = failure;
      if (more) {
        errors_[index] = nullptr;
        sequences_[index] = produced_;
        states_[index] = needs_work ? State::Working : State::Done;
        ++produced_;
      }
    }
    if (!more) {
      Finish();
      return;
    }
    if (!needs_work) return;
    if (!own_worker_) own_worker_.emplace(make_worker_());
    failure = nullptr;
    try {
      work_(*own_worker_, slots_[index]);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    errors_[index] = failure;
    states_[index] = State::Done;
  }

  // Fills the free slots a batch at a time, publishing each batch. The
  // threads' loops keep the functions' failures themselves; anything else
  // that escapes them ends the process, as a consumer would otherwise wait
  // for their items for ever.
  void ProducerLoop() noexcept {
    for (;;) {
      std::size_t end;  // the item after the last free slot of this batch
      {
        std::unique_lock lock(mutex_);
        slot_free_.wait(lock, [&] { return stop_ || produced_ - released_ + batch_ <= slots_.size(); });
        if (stop_) break;
        end = produced_ + std::min(batch_, slots_.size() - (produced_ - released_));
        pending_start_ = produced_;
      }
      bool more = true;
      std::exception_ptr failure;
      // The producer function may publish part of the batch meanwhile.
      while (more && pending_start_ + pending_count_ < end) {
        bool needs_work = true;
        try {
          more = produce_(slots_[(pending_start_ + pending_count_) % slots_.size()], needs_work, *this);
        } catch (...) {
          failure = std::current_exception();
          more = false;
        }
        if (more) pending_work_[pending_count_++] = needs_work;
      }
      Publish(failure);
      if (!more) break;
    }
    Finish();
  }

  void WorkerLoop() noexcept {
    Worker worker = make_worker_();
    std::vector<std::size_t> claimed;
    std::vector<std::exception_ptr> failures;
    claimed.reserve(batch_);
    failures.reserve(batch_);
    for (;;) {
      claimed.clear();
      bool more_waiting;
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] { return stop_ || next_work_ < produced_; });
        if (stop_) return;
        while (next_work_ < produced_ && claimed.size() < batch_) {
          const std::size_t sequence = next_work_++;
          const std::size_t index = sequence % slots_.size();
          // An item that needed no work may already have been consumed and
          // its slot refilled with a later one, which is taken in its turn.
          if (sequences_[index] != sequence || states_[index] != State::Filled) continue;
          states_[index] = State::Working;
          claimed.push_back(index);
        }
        more_waiting = next_work_ < produced_;
      }
      if (more_waiting) work_ready_.notify_one();
      failures.assign(claimed.size(), nullptr);
      for (std::size_t i = 0; i < claimed.size(); ++i) {
        try {
          work_(worker, slots_[claimed[i]]);
        } catch (...) {
          failures[i] = std::current_exception();
        }
      }
      bool ready = false;
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < claimed.size(); ++i) {
          errors_[claimed[i]] = failures[i];
          states_[claimed[i]] = State::Done;
        }
        ready = ConsumerMayBeReady();
      }
      if (ready) item_done_.notify_one();
    }
  }

  std::vector<Slot>& slots_;
  const std::size_t batch_;
  std::vector<State> states_;
  std::vector<std::size_t> sequences_;
  std::vector<std::exception_ptr> errors_;
  Produce produce_;
  MakeWorker make_worker_;
  Work work_;

  std::mutex mutex_;
  std::condition_variable slot_free_;   // the producer waits for a batch of free slots
  std::condition_variable work_ready_;  // workers wait for filled slots
  std::condition_variable item_done_;   // the consumer waits for its next item
  bool stop_ = false;
  bool producer_done_ = false;
  std::exception_ptr error_;
  std::size_t produced_ = 0;   // items published by the producer
  std::size_t next_work_ = 0;  // the first item no worker has looked at
  std::size_t released_ = 0;   // items the consumer has given back to the producer

  // The consumer's own: items it took and released, and the end of the run
  // of items known to be done after them.
  std::size_t taken_ = 0;
  std::size_t known_done_ = 0;

  // The producer's own: its batch being filled, from item pending_start_,
  // and which of its items need work.
  std::size_t pending_start_ = 0;
  std::size_t pending_count_ = 0;
  std::vector<char> pending_work_;

  platform::TaskGroup threads_;  // the workers and the producer
  bool threaded_ = false;        // false: the pipeline runs on the calling thread
  std::optional<Worker> own_worker_;  // the calling thread's, when it runs alone
};

}  // namespace zra
