// How kestrel-digest's threads wait for one another: a short spin where
// every thread has a core of its own, or nearly, and sleep otherwise; and
// whether the machine has a core free for one more thread.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

// The cores this process may run on, as taskset leaves them.
inline unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
  return static_cast<unsigned>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

// The threads ready to run on the whole machine at this moment, the
// caller among them: the kernel's count in /proc/loadavg ("0.52 0.58 0.59
// 3/517 4242"), or 0 when it cannot be read.
inline unsigned runnable_threads() {
  int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  char text[128];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0)
    return 0;
  text[n] = '\0';
  const char *field = text;
  for (int i = 0; i < 3 && field != nullptr; i++)
    if ((field = strchr(field, ' ')) != nullptr)
      field++;
  return field != nullptr ? static_cast<unsigned>(strtoul(field, nullptr, 10))
                          : 0;
}

// Whether `threads` more threads would each find a core that nothing
// else wants now, among the cores this process may use. On a machine busy
// with other work a second thread gains nothing: it only takes its share
// of a core from the threads doing the work.
inline bool cores_free_for(unsigned threads) {
  if (usable_cores() < threads + 1)
    return false;
  unsigned running = runnable_threads();
  auto cores =
      static_cast<unsigned>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
  return running == 0 || running - 1 + threads <= cores;
}

// How long `threads` threads that meet often may spin before they sleep.
// Waking a sleeping thread can cost tens of microseconds, more than the
// other side usually takes to answer; but a spinner that holds the core
// the other side needs only delays it, so they spin only when every thread
// has a core of its own, or nearly. (Measured on a machine busy with other
// work, the pool's workers still gain by spinning: a sleeper waits in line
// for its core once woken.)
inline std::chrono::microseconds spin_budget(unsigned threads) {
  return std::chrono::microseconds(threads <= usable_cores() * 5 / 4 ? 50 : 0);
}

// Tells the core the thread spins, so a sibling thread of the core runs.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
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
      spin_pause();
    }
    if (std::chrono::steady_clock::now() - start > budget)
      return ready();
  }
}
