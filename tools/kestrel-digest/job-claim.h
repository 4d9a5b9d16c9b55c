// A thread's claim on one job of kestrel-digest's ordered pool, as the
// job's work sees it: whether to give up, and a way to keep the job.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Where a job stands in its place of the pool's ring. The place's state
// holds the job's number with the stage, in one word, so a worker held up
// between two steps sees that the place has moved on to a later job.
enum class job_stage : uint64_t {
  queued,     // filled in, for any thread to take
  held,       // a worker is copying it in or out, or keeps it
  taken,      // a worker is doing it; the caller's thread may take it back
  done,       // the worker's results are in the place
  taken_back, // the caller's thread does it; the worker's copy is void
};

inline uint64_t job_state(size_t number, job_stage stage) {
  return uint64_t{number} * 8 + static_cast<uint64_t>(stage);
}

class job_claim {
public:
  // The caller's thread's claim, which nothing takes back: on the job in
  // its turn, or on one ahead of its turn, done while it waits for a
  // worker's; that one must not hold it up long, so it keeps nothing.
  job_claim(const std::atomic<bool> &stopping, bool in_turn)
      : stopping_(stopping), in_turn_(in_turn) {}

  // A worker's claim on job `number`, whose place's state is `state`.
  job_claim(const std::atomic<bool> &stopping, std::atomic<uint64_t> &state,
            size_t number)
      : stopping_(stopping), state_(&state),
        taken_(job_state(number, job_stage::taken)),
        held_(job_state(number, job_stage::held)) {}

  // Whether this is the caller's thread's claim, made in the job's turn:
  // everything before it is done.
  bool in_turn() const { return in_turn_; }

  // Whether the work may give up: the pool stops, or the caller's thread
  // has taken the job back to do it itself.
  bool given_up() const {
    if (stopping_.load(std::memory_order_relaxed))
      return true;
    if (state_ == nullptr)
      return false;
    uint64_t now = state_->load(std::memory_order_relaxed);
    return now != taken_ && now != held_;
  }

  // Asks that the caller's thread wait for this job rather than take it
  // back: for work too long to be worth doing twice. False when it has
  // already been taken back, or the caller's thread works ahead of its
  // turn: the work should give up then.
  bool keep() {
    if (state_ == nullptr)
      return in_turn_;
    uint64_t expected = taken_;
    return state_->compare_exchange_strong(expected, held_,
                                           std::memory_order_relaxed) ||
           expected == held_;
  }

private:
  const std::atomic<bool> &stopping_;
  const bool in_turn_ = false;
  std::atomic<uint64_t> *const state_ = nullptr;
  const uint64_t taken_ = 0, held_ = 0;
};
