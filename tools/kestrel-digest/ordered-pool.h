// An ordered pool of worker threads: jobs queued in order, worked on by
// any worker, their results used in the order they were queued.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "tools/kestrel-digest/job-claim.h"
#include "tools/kestrel-digest/spin-wait.h"
#include "tools/kestrel-digest/thread-start.h"
#include "tools/misc.h"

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
// in turn. Nor does it wait long for a worker that lost its core to
// other work halfway through a short job: each worker does its job on a
// copy, and the caller's thread takes a job back and does it itself once
// it has waited for it longer than a short job takes, unless the work
// asked to keep it (job_claim::keep). The worker's late copy is then
// dropped, and the place is free for the next job at once.
//
// A small file takes a few microseconds, less than putting a thread to
// sleep and waking it. So the threads meet through atomics alone, and
// sleep on them only when there is nothing to do: jobs reach the workers
// in batches, and once the ring is full the caller's thread uses a batch
// of results before it queues more. It sleeps only on a job a worker
// keeps; while any other is on its way it spins, or works ahead.
template <typename Job> class ordered_pool {
public:
  // Runs for each job, in a worker or in the caller's thread: `scratch`
  // is that thread's own `scratch_size` bytes, and `claim` tells when the
  // work may give up. A job may be done twice, its first results dropped.
  using work_function = void (*)(Job &job, void *scratch, job_claim &claim);

  // A pool of at most `workers` threads besides the caller's.
  ordered_pool(unsigned workers, size_t scratch_size, work_function work)
      : slots_(8 * size_t{std::max(workers, 1u)}), batch_(slots_.size() / 2),
        spin_(spin_budget(workers + 1)), work_(work),
        scratch_size_(scratch_size), most_workers_(workers),
        own_scratch_(xalloc(scratch_size)) {
    for (size_t i = 0; i < slots_.size(); i++)
      slots_[i].state.store(job_state(i, job_stage::taken_back));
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
    slot(filled_).state.store(job_state(filled_, job_stage::queued),
                              std::memory_order_relaxed);
    filled_++;
    if (filled_ - tail_.load(std::memory_order_relaxed) >= batch_)
      publish();
  }

  // The oldest queued job, once it is done; the ring must not be empty.
  // When no worker has taken it, the caller's thread does it here. While
  // a worker does it, the caller's thread does the jobs after it that no
  // worker has taken yet, as a worker would; and when the worker is late,
  // it takes the job back.
  Job &oldest() {
    publish();
    job_slot &s = slot(head_);
    size_t untaken = head_;
    if (!done(head_) && claimed_.compare_exchange_strong(
                            untaken, head_ + 1, std::memory_order_relaxed))
      return do_here(s.job, true);
    auto start = std::chrono::steady_clock::now();
    while (!settled(head_)) {
      if (std::chrono::steady_clock::now() - start > take_back_after) {
        if (take_back(head_))
          return do_here(s.job, true);
        break;
      }
      if (!work_ahead())
        spin_pause();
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
    std::atomic<uint64_t> state; // job_state(number, stage)
  };

  // How long the caller's thread waits for the oldest job before it takes
  // the job back: a few times what a short job takes, far less than the
  // time slice a worker loses to other work.
  static constexpr std::chrono::microseconds take_back_after{100};

  job_slot &slot(size_t index) { return slots_[index % slots_.size()]; }

  bool done(size_t index) {
    return slot(index).state.load(std::memory_order_acquire) ==
           job_state(index, job_stage::done);
  }

  // Whether job `index` is done or kept, either way not to be taken back.
  bool settled(size_t index) {
    uint64_t now = slot(index).state.load(std::memory_order_acquire);
    return now == job_state(index, job_stage::done) ||
           now == job_state(index, job_stage::held);
  }

  Job &do_here(Job &job, bool in_turn) {
    job_claim claim(stopping_, in_turn);
    work_(job, own_scratch_, claim);
    return job;
  }

  // Takes back job `index` from the worker that took it: false when the
  // worker is done with it or keeps it.
  bool take_back(size_t index) {
    job_slot &s = slot(index);
    for (job_stage stage : {job_stage::taken, job_stage::queued}) {
      uint64_t expected = job_state(index, stage);
      if (s.state.compare_exchange_strong(
              expected, job_state(index, job_stage::taken_back),
              std::memory_order_acquire))
        return true;
    }
    return false;
  }

  // Does the next job no worker has taken, ahead of its turn: false when
  // there is none.
  bool work_ahead() {
    size_t index = claimed_.load(std::memory_order_relaxed);
    if (index >= filled_ || !claimed_.compare_exchange_strong(
                                index, index + 1, std::memory_order_relaxed))
      return false;
    job_slot &s = slot(index);
    do_here(s.job, false);
    s.state.store(job_state(index, job_stage::done), std::memory_order_relaxed);
    return true;
  }

  void wait_until_done(size_t index) {
    std::atomic<uint64_t> &state = slot(index).state;
    if (spin_until(spin_, [&] { return done(index); }))
      return;
    for (uint64_t now; (now = state.load(std::memory_order_acquire)) !=
                       job_state(index, job_stage::done);)
      state.wait(now, std::memory_order_acquire);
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

  // Does job `index` on a copy, and puts the results in its place unless
  // the caller's thread has taken the job back meanwhile.
  void do_job(size_t index, Job &copy, void *scratch) {
    job_slot &s = slot(index);
    uint64_t expected = job_state(index, job_stage::queued);
    const uint64_t held = job_state(index, job_stage::held);
    if (!s.state.compare_exchange_strong(expected, held,
                                         std::memory_order_acquire))
      return;
    copy = s.job;
    s.state.store(job_state(index, job_stage::taken),
                  std::memory_order_release);
    job_claim claim(stopping_, s.state, index);
    work_(copy, scratch, claim);
    expected = job_state(index, job_stage::taken);
    if (!s.state.compare_exchange_strong(expected, held,
                                         std::memory_order_acquire) &&
        expected != held)
      return;
    s.job = copy;
    s.state.store(job_state(index, job_stage::done), std::memory_order_release);
    s.state.notify_one();
  }

  void run_worker(void *context) {
#if defined(CLOSE_RANGE_UNSHARE) && !defined(__SANITIZE_THREAD__)
    // A worker opens and closes a file or two for each job. With a table
    // of descriptors of its own, holding only the three standard ones, it
    // does not queue for the lock on the process's table behind the other
    // workers and the caller's thread; where the system refuses, it shares
    // that table, only more slowly. (ThreadSanitizer, which takes a
    // descriptor's number for one file in all threads, would see the
    // workers' files of the same number race: it checks the shared table.)
    close_range(3, ~0U, CLOSE_RANGE_UNSHARE);
#endif
    Job copy{};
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
      do_job(index, copy, context);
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
