// An ordered pool of worker threads: jobs queued in order, worked on by
// any worker, their results used in the order they were queued.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "tools/misc.h"
#include "tools/spin-wait.h"
#include "tools/thread-start.h"

// Worker threads and the ring of jobs they take in order: each worker runs
// the pool's work on each job it takes, and the caller uses the results in
// the order it queued the jobs. The ring holds a few jobs per worker, so
// results wait as results, never as what the work read, and no job starts
// far ahead of the one being used. Only the caller's thread queues jobs,
// uses their results, and ends the run, which it does only after stop().
//
// Workers start as jobs arrive, never more than there have been jobs; a
// worker the system will not start is done without. The caller's thread
// works too: when the oldest job is one no worker has taken yet, it does
// that job itself rather than wait for a worker to come to it, so a pool
// whose workers lag, or that has none, is no slower than doing the jobs
// in turn.
//
// A small file takes a few microseconds, less than putting a thread to
// sleep and waking it. So the threads meet through atomics alone, and
// sleep on them only when there is nothing to do: jobs reach the workers
// in batches, and once the ring is full the main thread waits for a batch
// of results, not for each.
template <typename Job> class ordered_pool {
public:
  // Runs for each job, in a worker or in the caller's thread: `scratch`
  // is that thread's own `scratch_size` bytes, and `stopping` is set once
  // the pool stops, when the work may give up.
  using work_function = void (*)(Job &job, void *scratch,
                                 const std::atomic<bool> &stopping);

  // A pool of at most `workers` threads besides the caller's.
  ordered_pool(unsigned workers, size_t scratch_size, work_function work)
      : slots_(8 * size_t{std::max(workers, 1u)}), batch_(slots_.size() / 2),
        spin_(spin_budget(workers + 1)), work_(work),
        scratch_size_(scratch_size), most_workers_(workers),
        own_scratch_(xalloc(scratch_size)) {
    threads_.reserve(workers);
    contexts_.reserve(workers);
  }
  ~ordered_pool() {
    stop();
    free(own_scratch_);
  }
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
  // When no worker has taken it, the caller's thread does it here.
  Job &oldest() {
    publish();
    job_slot &s = slot(head_);
    size_t untaken = head_;
    if (!s.done.load(std::memory_order_acquire) &&
        claimed_.compare_exchange_strong(untaken, head_ + 1,
                                         std::memory_order_relaxed)) {
      work_(s.job, own_scratch_, stopping_);
      return s.job;
    }
    if (draining_ && !s.done.load(std::memory_order_acquire)) {
      // Sleep until half the batch is done: jobs are taken in order, so
      // the ones before it are then done or nearly so, and the workers
      // still have the rest of the ring to go on with.
      wait_until_done(std::min(head_ + batch_ / 2, filled_) - 1);
    }
    wait_until_done(head_);
    return s.job;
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

  // Hands the queued jobs to the workers, starting one for each job not
  // yet taken while there are fewer than the most. One sleeper is woken;
  // each worker that takes a job and sees more wakes the next, so no more
  // wake than there are jobs for.
  void publish() {
    if (tail_.load(std::memory_order_relaxed) == filled_)
      return;
    tail_.store(filled_, std::memory_order_release);
    size_t waiting = filled_ - claimed_.load(std::memory_order_relaxed);
    while (threads_.size() < std::min<size_t>(most_workers_, waiting))
      if (!start_worker())
        most_workers_ = static_cast<unsigned>(threads_.size());
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_one();
  }

  // Starts one more worker with scratch of its own: false when the system
  // will not start a thread.
  bool start_worker() {
    void *context = xalloc(scratch_size_);
    std::thread thread;
    if (!start_thread(thread, [this, context] { run_worker(context); })) {
      free(context);
      return false;
    }
    contexts_.push_back(context);
    threads_.push_back(std::move(thread));
    return true;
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
  const size_t scratch_size_;
  unsigned most_workers_;        // lowered when the system refuses a thread
  void *const own_scratch_;      // the caller's thread's
  std::vector<void *> contexts_; // each worker's scratch
  std::vector<std::thread> threads_;
  // Job numbers: below head_ used, below claimed_ taken by a worker or the
  // caller's thread, below tail_ published, below filled_ filled in.
  // head_, filled_, draining_, most_workers_ and the vectors are the main
  // thread's alone.
  size_t head_ = 0, filled_ = 0;
  bool draining_ = false;
  std::atomic<size_t> claimed_ = 0, tail_ = 0;
  std::atomic<uint32_t> generation_ = 0; // moves on at each publish, and stop
  std::atomic<bool> stopping_ = false;
};
