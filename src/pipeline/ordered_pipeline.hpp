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
// Each worker thread owns one `Worker` object (its codec state, an open
// source file, scratch space), made when the thread starts and destroyed
// when its loop ends, before the thread returns. Nothing a worker holds is
// kept per thread by the run-time library: the order in which a thread
// library tears down such per-thread storage at thread exit is not ours to
// rely on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/threads.hpp"

namespace zra {

template <typename Slot, typename Worker>
class OrderedPipeline {
 public:
  // Fills the next slot; returns false when there is nothing more. Sets
  // `needs_work` to false for an item that the workers need not touch.
  using Produce = std::function<bool(Slot& slot, bool& needs_work)>;
  // Makes one worker's object; it must not throw.
  using MakeWorker = std::function<Worker()>;
  // Processes one slot with the calling worker's object.
  using Work = std::function<void(Worker& worker, Slot& slot)>;

  // Runs on up to `threads` worker threads and a producer thread. With one
  // thread, or when the system starts no worker or no producer, it runs on
  // the calling thread alone: each Next() produces the next item and, when
  // it needs work, processes it with a worker object of the caller's own.
  // Both ways go through the same steps, so the items, their order and
  // their failures are the same.
  OrderedPipeline(std::vector<Slot>& slots, unsigned threads, Produce produce, MakeWorker make_worker, Work work)
      : slots_(slots),
        states_(slots.size(), State::Free),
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
    if (workers_.empty()) StepOnCallingThread();
    std::unique_lock lock(mutex_);
    item_done_.wait(lock, [&] { return Ready() || (producer_done_ && consumed_ == produced_); });
    if (!Ready()) {
      if (error_) std::rethrow_exception(error_);
      return nullptr;
    }
    const std::size_t index = consumed_ % slots_.size();
    if (errors_[index]) std::rethrow_exception(errors_[index]);
    return &slots_[index];
  }

  // Hands the slot returned by Next() back to the producer.
  void Release() {
    {
      std::lock_guard lock(mutex_);
      states_[consumed_ % slots_.size()] = State::Free;
      ++consumed_;
    }
    slot_free_.notify_one();
  }

 private:
  enum class State { Free, Filled, Working, Done };

  // Workers first, then the producer: until the producer runs nothing is
  // produced, so a producer that cannot start leaves no item behind, and
  // the workers that did start are stopped again.
  void StartThreads(unsigned threads) {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      try {
        workers_.push_back(platform::StartThread([this] { WorkerLoop(); }));
      } catch (const std::system_error&) {
        break;
      }
    }
    if (workers_.empty()) return;
    try {
      producer_ = platform::StartThread([this] { ProducerLoop(); });
    } catch (const std::system_error&) {
      StopThreads();
    }
  }

  // Stops and joins every thread; the pipeline then runs on the calling
  // thread, should it still be asked for items.
  void StopThreads() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    slot_free_.notify_all();
    work_ready_.notify_all();
    if (producer_.joinable()) producer_.join();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  // Fills slot `index` with the producer's next item, outside the lock;
  // false when there is nothing more or producing failed (kept for Next).
  // Then, under the lock, publishes the item; `needs_work` tells whether it
  // has to be processed.
  bool ProduceInto(std::size_t index, bool& needs_work) {
    needs_work = true;
    bool more = false;
    std::exception_ptr failure;
    try {
      more = produce_(slots_[index], needs_work);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    if (failure) error_ = failure;
    if (failure || !more) return false;
    errors_[index] = nullptr;
    sequences_[index] = produced_;
    states_[index] = needs_work ? State::Filled : State::Done;
    ++produced_;
    return true;
  }

  // Processes slot `index` with `worker`; a failure stays with the slot.
  // Returns whether it is the item the consumer waits for.
  bool Process(Worker& worker, std::size_t index) {
    std::exception_ptr failure;
    try {
      work_(worker, slots_[index]);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    errors_[index] = failure;
    states_[index] = State::Done;
    return index == consumed_ % slots_.size();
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
      if (producer_done_ || consumed_ < produced_) return;
      index = produced_ % slots_.size();
    }
    bool needs_work = true;
    if (!ProduceInto(index, needs_work)) {
      Finish();
      return;
    }
    if (!needs_work) return;
    if (!own_worker_) own_worker_.emplace(make_worker_());
    Process(*own_worker_, index);
  }

  // Whether the item the consumer waits for is complete.
  bool Ready() const { return consumed_ < produced_ && states_[consumed_ % slots_.size()] == State::Done; }

  void ProducerLoop() {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        slot_free_.wait(lock, [&] { return stop_ || states_[produced_ % slots_.size()] == State::Free; });
        if (stop_) break;
        index = produced_ % slots_.size();
      }
      bool needs_work = true;
      if (!ProduceInto(index, needs_work)) break;
      if (needs_work) {
        work_ready_.notify_one();
      } else {
        item_done_.notify_one();
      }
    }
    Finish();
  }

  void WorkerLoop() {
    Worker worker = make_worker_();
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] { return stop_ || next_work_ < produced_; });
        if (stop_) return;
        const std::size_t sequence = next_work_++;
        index = sequence % slots_.size();
        // An item that needed no work may already have been consumed and
        // its slot refilled with a later one, which is taken in its turn.
        if (sequences_[index] != sequence || states_[index] != State::Filled) continue;
        states_[index] = State::Working;
      }
      // Only the item the consumer waits for can wake it.
      if (Process(worker, index)) item_done_.notify_one();
    }
  }

  std::vector<Slot>& slots_;
  std::vector<State> states_;
  std::vector<std::size_t> sequences_;
  std::vector<std::exception_ptr> errors_;
  Produce produce_;
  MakeWorker make_worker_;
  Work work_;

  std::mutex mutex_;
  std::condition_variable slot_free_;   // the producer waits for a free slot
  std::condition_variable work_ready_;  // workers wait for filled slots
  std::condition_variable item_done_;   // the consumer waits for its next item
  bool stop_ = false;
  bool producer_done_ = false;
  std::exception_ptr error_;
  std::size_t produced_ = 0;
  std::size_t next_work_ = 0;
  std::size_t consumed_ = 0;

  std::thread producer_;
  std::vector<std::thread> workers_;  // none: the pipeline runs on the calling thread
  std::optional<Worker> own_worker_;  // the calling thread's, when it runs alone
};

}  // namespace zra
