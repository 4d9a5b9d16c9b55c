// How kestrel-digest starts its threads: a thread the system refuses is
// not a failure of the run, which goes on with the threads it has, down to
// none.
#pragma once

#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#ifdef KESTREL_THREAD_SEAM
// The test build's seam: KESTREL_TEST_THREADS=N lets the first N threads
// start and refuses every one after them, as a system out of threads
// would (limits on threads do not bind a test that runs as root).
inline bool thread_seam_refuses() {
  static long left = [] {
    const char *value = getenv("KESTREL_TEST_THREADS");
    return value != nullptr ? strtol(value, nullptr, 10) : -1L;
  }();
  if (left == 0)
    return true;
  if (left > 0)
    left--;
  return false;
}
#endif

// Runs `body` on a new thread held by `thread`: false, with `thread`
// untouched, when the system cannot start one. Only the main thread
// starts threads.
template <typename Body> bool start_thread(std::thread &thread, Body &&body) {
#ifdef KESTREL_THREAD_SEAM
  if (thread_seam_refuses())
    return false;
#endif
  try {
    thread = std::thread(std::forward<Body>(body));
    return true;
  } catch (const std::system_error &) {
    return false;
  }
}
