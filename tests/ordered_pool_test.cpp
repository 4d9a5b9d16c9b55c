// The ordered pool on its own: every job's results reach the caller in
// the order it queued them, whoever did the job, also when a worker stalls
// in the middle of one, and a job a worker keeps is done only once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tools/kestrel-digest/ordered-pool.h"

namespace {

// A job: its number in, a result out, and who computed it.
struct number_job {
  int input;
  int result;
  bool left; // given up ahead of its turn, for the caller in its turn
};

int result_of(int input) { return input * 3 + 1; }

// What each test's work sees and reports; reset before each run.
struct work_state {
  std::thread::id caller;
  // Workers that block on their first job until `released`, ignoring
  // the take-back, and how many of them are blocked so far.
  bool block_first = false;
  std::atomic<bool> released = false;
  std::atomic<int> blocked = 0, unblocked = 0;
  // Workers keep every job, then take longer than the caller's thread
  // waits before it takes a job back.
  bool keep_and_dawdle = false;
  std::atomic<int> computed[2000] = {};
  std::atomic<int> ahead = 0; // jobs the caller's thread did ahead of turn
};

work_state *state;

void wait_until(const std::atomic<bool> &flag, const job_claim *claim) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!flag.load() && (claim == nullptr || !claim->given_up()) &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void compute(number_job &job, void *, job_claim &claim) {
  job.left = false;
  bool in_caller = std::this_thread::get_id() == state->caller;
  if (!in_caller) {
    thread_local bool first = true;
    if (state->block_first && first) {
      first = false;
      state->blocked++;
      wait_until(state->released, nullptr);
      job.result = -1; // must never reach the caller: it took the job back
      state->unblocked++;
      return;
    }
    if (state->keep_and_dawdle) {
      if (!claim.keep())
        return;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  } else if (!claim.in_turn()) {
    state->ahead++;
    if (state->keep_and_dawdle && !claim.keep()) {
      job.left = true;
      return;
    }
  }
  state->computed[job.input]++;
  job.result = result_of(job.input);
}

// Queues `count` jobs through a pool of `workers` as kestrel-digest does,
// checking each result in order; calls `after(i)` once job i is used.
template <typename After>
void run_jobs(unsigned workers, int count, After after) {
  ordered_pool<number_job> pool(workers, 64, compute);
  int used = 0;
  auto use_oldest = [&] {
    number_job &job = pool.oldest();
    if (job.left) {
      state->computed[job.input]++;
      job.result = result_of(job.input);
    }
    ASSERT_EQ(job.input, used);
    ASSERT_EQ(job.result, result_of(used)) << "job " << used;
    pool.pop();
    after(used++);
  };
  for (int i = 0; i < count; i++) {
    if (pool.full())
      use_oldest();
    number_job &job = pool.next();
    job.input = i;
    job.result = 0;
    pool.queue();
  }
  while (!pool.empty())
    use_oldest();
  EXPECT_EQ(used, count);
  state->released = true;
}

class OrderedPoolTest : public testing::Test {
protected:
  void SetUp() override {
    fresh = std::make_unique<work_state>();
    fresh->caller = std::this_thread::get_id();
    state = fresh.get();
  }
  std::unique_ptr<work_state> fresh;
};

TEST_F(OrderedPoolTest, ResultsInOrder) {
  for (unsigned workers : {0u, 1u, 2u, 7u})
    for (int count : {0, 1, 5, 1000}) {
      SetUp();
      run_jobs(workers, count, [](int) {});
      for (int i = 0; i < count; i++)
        EXPECT_GE(state->computed[i].load(), 1) << workers << " " << i;
    }
}

// Both workers stall on their first job until half the jobs are used:
// the caller takes those jobs back and goes on, the ring turning many
// times over the stalled jobs' places, and the stalled workers' late
// results, which come while those places hold later jobs, are dropped.
TEST_F(OrderedPoolTest, StalledWorkersJobsTakenBack) {
  state->block_first = true;
  int count = 1000;
  run_jobs(2, count, [&](int used) {
    // The jobs after the first are queued: both workers take one.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (used == 0 && state->blocked.load() < 2 &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (used == count / 2) {
      // The stalled workers return while their jobs' places hold later
      // jobs, queued and not yet used.
      state->released = true;
      while (state->unblocked.load() < 2 &&
             std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_EQ(state->blocked.load(), 2);
}

// A job a worker keeps is waited for, not done again, though the worker
// takes longer than the wait before a take-back; work ahead of its turn
// gives such a job up, for the caller to do in its turn.
TEST_F(OrderedPoolTest, KeptJobsDoneOnce) {
  state->keep_and_dawdle = true;
  int count = 300;
  run_jobs(3, count, [](int) {});
  for (int i = 0; i < count; i++)
    EXPECT_EQ(state->computed[i].load(), 1) << "job " << i;
}

} // namespace
