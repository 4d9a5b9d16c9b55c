// How kestrel-digest's threads wait for one another: a short spin where
// every thread has a core of its own, or nearly, and sleep otherwise.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

// The cores this process may run on, as taskset leaves them.
inline unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
  return static_cast<unsigned>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

// How long `threads` threads that meet often may spin before they sleep.
// Waking a sleeping thread can cost tens of microseconds, more than the
// other side usually takes to answer; but a spinner that holds the core
// the other side needs only delays it, so they spin only when every thread
// has a core of its own, or nearly.
inline std::chrono::microseconds spin_budget(unsigned threads) {
  return std::chrono::microseconds(threads <= usable_cores() * 5 / 4 ? 50 : 0);
}

// Waits for `ready` by spinning for at most `budget`: true when it came.
template <typename Ready>
bool spin_until(std::chrono::microseconds budget, Ready ready) {
  if (budget.count() == 0)
    return ready();
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (int i = 0; i < 64; i++) {
      if (ready())
        return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__)
      asm volatile("yield");
#endif
    }
    if (std::chrono::steady_clock::now() - start > budget)
      return ready();
  }
}
