// kestrel-digest -j: the named files handed to workers, and the one
// large file read ahead by a second thread.
#include "tools/kestrel-digest/jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/kestrel-digest/ordered-pool.h"
#include "tools/kestrel-digest/serial.h"
#include "tools/kestrel-digest/spin-wait.h"
#include "tools/misc.h"

namespace {

using digest_pool = ordered_pool<digest_job>;

// Prints one job's digest as the serial run would, opening and reading a
// file the workers left in its turn. False when the job failed, after
// what the serial run prints before its message.
bool print_job(digest_job &job, const print_options *print) {
  const char *name = job.name.c_str();
  if (job.outcome == file_outcome::left) {
    job.outcome =
        print_named_file(name, job.algorithm, job.length, print, &job.error);
    return job.outcome == file_outcome::digested;
  }
  if (job.outcome == file_outcome::cannot_open)
    return false;
  print_name(print, name);
  if (job.outcome == file_outcome::cannot_read)
    return false;
  print_digest(job.algorithm, job.length, print, job.digest, name);
  return true;
}

// Prints the oldest job, or ends the run once the workers have stopped,
// and frees its place.
void finish_job(digest_pool &pool, const print_options *print) {
  digest_job &job = pool.oldest();
  if (!print_job(job, print)) {
    pool.stop();
    die_of_file(job.name.c_str(), job.outcome, job.error);
  }
  pool.pop();
}

// Regular files at least this large are read by a second thread ahead of
// the hashing when they are the only file of a -j run and a core is free
// for it; for smaller ones starting the thread costs more than the
// overlap gains.
constexpr off_t read_ahead_size = off_t{1} << 24;

// Hashes an open regular file with a second thread reading ahead:
// errno of a failed read, or 0.
int hash_reading_ahead(const hash_algorithm *algorithm, void *context, int fd) {
  prefetch_thread reader(fd);
  reader.start();
  const uint8_t *bytes;
  uint32_t size;
  while (reader.next(&bytes, &size)) {
    algorithm->update(context, size, bytes);
    reader.release();
  }
  return reader.error;
}

// Digests the only named file of a -j run and prints it, or ends the run,
// as the serial run would; a large regular file is read ahead by a second
// thread.
void digest_file_reading_ahead(const char *name,
                               const hash_algorithm *algorithm, uint32_t length,
                               const print_options *print) {
  FILE *f = fopen(name, "rb");
  if (f == nullptr)
    die_of_file(name, file_outcome::cannot_open, errno);
  print_name(print, name);
  struct stat status;
  if (fstat(fileno(f), &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size >= read_ahead_size && cores_free_for(1)) {
    void *context = xalloc(algorithm->context_size);
    algorithm->init(context);
    if (int error = hash_reading_ahead(algorithm, context, fileno(f)))
      die_of_file(name, file_outcome::cannot_read, error);
    uint8_t digest[kestrel_max_digest_size];
    algorithm->digest(context, length, digest);
    print_digest(algorithm, length, print, digest, name);
    free(context);
  } else if (!digest_file(algorithm, length, print, f, name)) {
    die_of_file(name, file_outcome::cannot_read, errno);
  }
  fclose(f);
}

// The descriptors this process may still open: what RLIMIT_NOFILE allows
// less those open now.
size_t descriptors_left() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return SIZE_MAX;
  size_t open_now = 0;
  if (DIR *fds = opendir("/proc/self/fd")) {
    while (const dirent *entry = readdir(fds))
      if (entry->d_name[0] != '.')
        open_now++;
    closedir(fds);
    open_now--; // the directory's own
  } else {
    rlim_t probed = std::min<rlim_t>(limit.rlim_cur, 4096);
    for (int fd = 0; static_cast<rlim_t>(fd) < probed; fd++)
      if (fcntl(fd, F_GETFD) != -1)
        open_now++;
  }
  return limit.rlim_cur > open_now ? limit.rlim_cur - open_now : 0;
}

} // namespace

size_t largest_context_size() {
  size_t size = 0;
  for (const hash_algorithm *const *a = kestrel_hashes; *a != nullptr; a++)
    size = std::max(size, size_t{(*a)->context_size});
  return size;
}

void digest_job_file(digest_job &job, void *context, job_claim &claim) {
  if (claim.in_turn()) {
    job.outcome = file_outcome::left;
    return;
  }
  job.outcome = digest_regular_file(job.algorithm, job.length, job.name.c_str(),
                                    context, job.digest, &job.error, claim);
}

unsigned workers_for(unsigned jobs) {
  if (jobs <= 1)
    return jobs;
  constexpr size_t main_thread_needs = 3;
  size_t left = descriptors_left();
  return static_cast<unsigned>(std::min<size_t>(
      jobs, left > main_thread_needs ? left - main_thread_needs : 0));
}

void digest_files_in_parallel(file_walk &files, const hash_algorithm *algorithm,
                              uint32_t length, const print_options *print,
                              unsigned jobs) {
  const char *name;
  file_outcome failure;
  int error;
  if (!files.next(&name, &failure, &error))
    return;
  if (failure != file_outcome::digested)
    die_of_file(name, failure, error);
  std::string first = name;
  if (!files.next(&name, &failure, &error)) {
    digest_file_reading_ahead(first.c_str(), algorithm, length, print);
    return;
  }
  auto workers = static_cast<unsigned>(
      std::min<size_t>(workers_for(jobs), files.known_count()));
  if (workers <= 1) {
    digest_walked_file(first.c_str(), file_outcome::digested, 0, algorithm,
                       length, print);
    digest_walked_file(name, failure, error, algorithm, length, print);
    digest_files_in_turn(files, algorithm, length, print);
    return;
  }
  digest_pool pool(workers, largest_context_size(), digest_job_file);
  auto queue = [&](const char *queued) {
    if (pool.full())
      finish_job(pool, print);
    digest_job &job = pool.next();
    job.name = queued;
    job.algorithm = algorithm;
    job.length = length;
    pool.queue();
  };
  queue(first.c_str());
  do {
    if (failure != file_outcome::digested) {
      // A directory of the walk that failed: what came before it first.
      while (!pool.empty())
        finish_job(pool, print);
      pool.stop();
      die_of_file(name, failure, error);
    }
    queue(name);
  } while (files.next(&name, &failure, &error));
  while (!pool.empty())
    finish_job(pool, print);
}
