// Runs two shell commands in alternation and prints how they compare.
//
//   compare RUNS BYTES NAME COMMAND PEER_NAME PEER_COMMAND
//
// Each run is one `sh -c COMMAND` and one `sh -c PEER_COMMAND` in a row,
// so that a slow moment of a shared machine hits both, each first in every
// other pair. Printed: the median wall time and throughput (BYTES per run)
// of each, the highest peak resident set of each (of the shell and what it
// waited for: begin a single command with `exec` to measure that command
// alone), and the median over the runs of the paired throughput ratio
// COMMAND / PEER_COMMAND.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

struct measurement {
  double seconds;
  long peak_kb;
};

measurement run(const char *command) {
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    exit(1);
  }
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
    _exit(127);
  }
  int status;
  rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("wait4");
    exit(1);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "compare: `%s' failed\n", command);
    exit(1);
  }
  return {static_cast<double>(end.tv_sec - start.tv_sec) +
              static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9,
          usage.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 7) {
    fputs("usage: compare RUNS BYTES NAME COMMAND PEER_NAME PEER_COMMAND\n",
          stderr);
    return 1;
  }
  int runs = atoi(argv[1]);
  double bytes = atof(argv[2]);
  const char *name = argv[3], *command = argv[4];
  const char *peer_name = argv[5], *peer_command = argv[6];
  if (runs < 1)
    runs = 1;

  std::vector<double> times, peer_times, ratios;
  long peak = 0, peer_peak = 0;
  for (int i = 0; i < runs; i++) {
    // Each goes first in every other pair: on this machine the first of
    // two short runs in a row comes out a few per cent slower.
    measurement m, p;
    if (i % 2 == 0) {
      m = run(command);
      p = run(peer_command);
    } else {
      p = run(peer_command);
      m = run(command);
    }
    times.push_back(m.seconds);
    peer_times.push_back(p.seconds);
    ratios.push_back(p.seconds / m.seconds);
    peak = std::max(peak, m.peak_kb);
    peer_peak = std::max(peer_peak, p.peak_kb);
  }
  double mib = bytes / (1024 * 1024);
  printf("  %-16s %7.3f s %9.1f MiB/s  peak %6ld KiB\n", name, median(times),
         mib / median(times), peak);
  printf("  %-16s %7.3f s %9.1f MiB/s  peak %6ld KiB\n", peer_name,
         median(peer_times), mib / median(peer_times), peer_peak);
  printf("  throughput ratio %s / %s: %.3f (median of %d paired runs); "
         "peak ratio %.3f\n",
         name, peer_name, median(ratios), runs,
         static_cast<double>(peak) / static_cast<double>(peer_peak));
  return 0;
}
