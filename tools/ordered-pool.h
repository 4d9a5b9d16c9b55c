// An ordered pool of worker threads: jobs queued in order, worked on by
// any worker, their results used in the order they were queued.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/misc.h"
#include "tools/spin-wait.h"

// Worker threads and the ring of jobs they take in order: each worker runs
// the pool's work on each job it takes, and the caller uses the results in
// the order it queued the jobs. The ring holds a few jobs per worker, so
// results wait as results, never as what the work read, and no job starts
// far ahead of the one being used. Only the caller's thread queues jobs,
// uses their results, and ends the run, which it does only after stop().
//
// A small file takes a few microseconds, less than putting a thread to
// sleep and waking it. So the threads meet through atomics alone, and
// sleep on them only when there is nothing to do: jobs reach the workers
// in batches, and once the ring is full the main thread waits for a batch
// of results, not for each.
template <typename Job> class ordered_pool {
public:
  // Runs in a worker for each job: `scratch` is the worker's own
  // `scratch_size` bytes, and `stopping` is set once the pool stops, when
  // the work may give up.
  using work_function = void (*)(Job &job, void *scratch,
                                 const std::atomic<bool> &stopping);

  ordered_pool(unsigned workers, size_t scratch_size, work_function work)
      : slots_(8 * size_t{workers}), batch_(slots_.size() / 2),
        spin_(spin_budget(workers + 1)), work_(work) {
    contexts_.resize(workers);
    for (void *&context : contexts_)
      context = xalloc(scratch_size);
    try {
      for (void *context : contexts_)
        threads_.emplace_back([this, context] { run_worker(context); });
    } catch (const std::system_error &e) {
      stop();
      die("Cannot start a thread: %s\n", e.what());
    }
  }
  ~ordered_pool() { stop(); }
  ordered_pool(const ordered_pool &) = delete;
  ordered_pool &operator=(const ordered_pool &) = delete;

  bool empty() const { return head_ == filled_; }

  // Whether the caller must use the oldest results before it queues
  // more: from the moment the ring is full until a batch is free.
  bool full() {
    if (filled_ - head_ == slots_.size())
      draining_ = true;
    else if (filled_ - head_ <= slots_.size() - batch_)
      draining_ = false;
    return draining_;
  }

  // The job to fill in next, when the ring is not full.
  Job &next() { return slot(filled_).job; }

  // Queues the job from next(); the workers see it with its batch.
  void queue() {
    slot(filled_).done.store(0, std::memory_order_relaxed);
    filled_++;
    if (filled_ - tail_.load(std::memory_order_relaxed) >= batch_)
      publish();
  }

  // The oldest queued job, once it is done; the ring must not be empty.
  Job &oldest() {
    publish();
    if (draining_ && !slot(head_).done.load(std::memory_order_acquire)) {
      // Sleep until half the batch is done: jobs are taken in order, so
      // the ones before it are then done or nearly so, and the workers
      // still have the rest of the ring to go on with.
      wait_until_done(std::min(head_ + batch_ / 2, filled_) - 1);
    }
    wait_until_done(head_);
    return slot(head_).job;
  }

  // Frees the oldest job's place.
  void pop() { head_++; }

  // Stops the workers, abandoning the jobs they hold, and waits for them.
  void stop() {
    stopping_.store(true);
    wake_workers();
    for (std::thread &t : threads_)
      t.join();
    threads_.clear();
    for (void *context : contexts_)
      free(context);
    contexts_.clear();
  }

private:
  struct job_slot {
    Job job;
    std::atomic<uint32_t> done; // nonzero once the worker is done with it
  };

  job_slot &slot(size_t index) { return slots_[index % slots_.size()]; }

  void wait_until_done(size_t index) {
    std::atomic<uint32_t> &done = slot(index).done;
    if (!spin_until(spin_,
                    [&] { return done.load(std::memory_order_acquire); }))
      done.wait(0, std::memory_order_acquire);
  }

  // Hands the queued jobs to the workers. One sleeper is woken; each
  // worker that takes a job and sees more wakes the next, so no more
  // wake than there are jobs for.
  void publish() {
    if (tail_.load(std::memory_order_relaxed) == filled_)
      return;
    tail_.store(filled_, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_one();
  }

  void wake_workers() {
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
  }

  // The next published job, or false when there is none.
  bool claim(size_t *index) {
    *index = claimed_.load(std::memory_order_relaxed);
    while (*index < tail_.load(std::memory_order_acquire))
      if (claimed_.compare_exchange_weak(*index, *index + 1,
                                         std::memory_order_relaxed))
        return true;
    return false;
  }

  void run_worker(void *context) {
    for (;;) {
      uint32_t generation = generation_.load(std::memory_order_acquire);
      if (stopping_.load(std::memory_order_relaxed))
        return;
      size_t index;
      if (!spin_until(spin_, [&] { return claim(&index); })) {
        generation_.wait(generation, std::memory_order_acquire);
        continue;
      }
      if (index + 1 < tail_.load(std::memory_order_relaxed))
        generation_.notify_one();
      job_slot &s = slot(index);
      work_(s.job, context, stopping_);
      s.done.store(1, std::memory_order_release);
      s.done.notify_one();
    }
  }

  std::vector<job_slot> slots_;
  const size_t batch_;
  const std::chrono::microseconds spin_; // before sleeping; 0: none
  const work_function work_;
  std::vector<void *> contexts_; // each worker's scratch
  std::vector<std::thread> threads_;
  // Job numbers: below head_ used, below claimed_ taken by a worker, below
  // tail_ published, below filled_ filled in. head_, filled_ and
  // draining_ are the main thread's alone.
  size_t head_ = 0, filled_ = 0;
  bool draining_ = false;
  std::atomic<size_t> claimed_ = 0, tail_ = 0;
  std::atomic<uint32_t> generation_ = 0; // moves on at each publish, and stop
  std::atomic<bool> stopping_ = false;
};
