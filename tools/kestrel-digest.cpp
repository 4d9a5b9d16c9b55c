// kestrel-digest: prints the message digest of files or of standard input,
// and checks files against digest lists, with its command line and its
// reports. With -j, worker threads (tools/ordered-pool.h) digest named
// regular files (tools/named-file.h) while the main thread prints the
// results in order and reads everything else in its turn; the lists are
// read a line at a time by tools/list-reader.h and their lines split by
// tools/digest-lines.h.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cryptolib/kestrel.h"
#include "tools/digest-lines.h"
#include "tools/list-reader.h"
#include "tools/misc.h"
#include "tools/named-file.h"
#include "tools/ordered-pool.h"
#include "tools/spin-wait.h"

namespace {

constexpr int opt_help = 768;
constexpr int opt_raw = 769;
constexpr int opt_list = 770;
constexpr int opt_check = 771;
constexpr int opt_quiet = 772;

// The most worker threads -j may ask for.
constexpr unsigned max_jobs = 1024;

constexpr option long_options[] = {
    {"help", no_argument, nullptr, opt_help},
    {"version", no_argument, nullptr, 'V'},
    {"algorithm", required_argument, nullptr, 'a'},
    {"length", required_argument, nullptr, 'l'},
    {"list", no_argument, nullptr, opt_list},
    {"raw", no_argument, nullptr, opt_raw},
    {"check", no_argument, nullptr, opt_check},
    {"quiet", no_argument, nullptr, opt_quiet},
    {"jobs", required_argument, nullptr, 'j'},
    {nullptr, 0, nullptr, 0},
};

constexpr char usage_text[] =
    "kestrel-digest -a ALGORITHM [OPTIONS] [FILE ...]\n"
    "Options:\n"
    "  --help              Show this help.\n"
    "  -V, --version       Show version information.\n"
    "  --list              List supported hash algorithms.\n"
    "  -a, --algorithm=ALG Hash algorithm to use.\n"
    "  -l, --length=LENGTH Desired digest length (octets)\n"
    "  --raw               Raw binary output.\n"
    "  --check             Check files against the digest lists named.\n"
    "  --quiet             With --check, print only the files that fail.\n"
    "  -j, --jobs=N        Digest N files at a time (0: one per core).\n";

void list_algorithms() {
  printf("%10s digestsize (internal block size), in units of octets\n", "name");
  for (const hash_algorithm *const *a = kestrel_hashes; *a != nullptr; a++)
    printf("%10s %d (%d)\n", (*a)->name, static_cast<int>((*a)->digest_size),
           static_cast<int>((*a)->block_size));
}

// The descriptor whose name is exactly `name`, or null.
const hash_algorithm *find_algorithm(const char *name) {
  for (const hash_algorithm *const *a = kestrel_hashes; *a != nullptr; a++)
    if (strcmp((*a)->name, name) == 0)
      return *a;
  return nullptr;
}

// The descriptor named by -a; an unknown name ends the run.
const hash_algorithm *find_supported_algorithm(const char *name) {
  const hash_algorithm *algorithm = find_algorithm(name);
  if (algorithm == nullptr)
    die("Hash algorithm `%s' not supported or .\n"
        "Use kestrel-digest --list to list available algorithms.\n",
        name);
  return algorithm;
}

// Sets up one context of the algorithm before the run opens a file for it.
// An algorithm may load its library the first time (BLAKE2's does): that
// needs descriptors of its own, which an open file would take from a run
// under a low limit, and a failure would come after the file's name was
// printed.
void prepare_algorithm(const hash_algorithm *algorithm) {
  static const hash_algorithm *prepared = nullptr;
  if (algorithm == prepared)
    return;
  void *context = xalloc(algorithm->context_size);
  algorithm->init(context);
  free(context);
  prepared = algorithm;
}

// Feeds the whole stream into an initialised context. False on a read
// error, whose bytes are not hashed.
bool hash_file(const hash_algorithm *algorithm, void *context, FILE *stream) {
  uint8_t buffer[digest_read_size];
  for (;;) {
    size_t n = fread(buffer, 1, sizeof buffer, stream);
    if (ferror(stream))
      return false;
    algorithm->update(context, static_cast<uint32_t>(n), buffer);
    if (feof(stream))
      return true;
  }
}

// Prints a digest: raw bytes, or groups of 16 hexadecimal digits and the
// algorithm's name.
void print_digest(const hash_algorithm *algorithm, uint32_t length, bool raw,
                  const uint8_t *digest) {
  if (raw) {
    fwrite(digest, 1, length, stdout);
    return;
  }
  uint8_t text[17];
  uint32_t i = 0;
  for (; length - i > 8; i += 8) {
    kestrel_base16_encode_update(text, 8, digest + i);
    text[16] = 0;
    printf("%s ", reinterpret_cast<char *>(text));
  }
  kestrel_base16_encode_update(text, length - i, digest + i);
  text[2 * (length - i)] = 0;
  printf("%s %s\n", reinterpret_cast<char *>(text), algorithm->name);
}

// Hashes one stream and prints its digest. False, with errno from the
// failed read and nothing printed, when reading failed.
bool digest_file(const hash_algorithm *algorithm, uint32_t length, bool raw,
                 FILE *stream) {
  void *context = xalloc(algorithm->context_size);
  auto *digest = static_cast<uint8_t *>(xalloc(length));
  algorithm->init(context);
  bool read = hash_file(algorithm, context, stream);
  int saved = errno;
  if (read) {
    algorithm->digest(context, length, digest);
    print_digest(algorithm, length, raw, digest);
  }
  free(digest);
  free(context);
  errno = saved;
  return read;
}

// Opens, digests and prints one named file as the serial run does, through
// stdio: the outcome, with errno of the step that failed in `error`.
file_outcome print_named_file(const char *name, const hash_algorithm *algorithm,
                              uint32_t length, bool raw, int *error) {
  FILE *f = fopen(name, "rb");
  if (f == nullptr) {
    *error = errno;
    return file_outcome::cannot_open;
  }
  printf("%s: ", name);
  bool read = digest_file(algorithm, length, raw, f);
  *error = errno;
  fclose(f);
  return read ? file_outcome::digested : file_outcome::cannot_read;
}

// The serial run's message for a named file that failed.
[[noreturn]] void die_of_file(const char *name, file_outcome outcome,
                              int error) {
  if (outcome == file_outcome::cannot_open)
    die("Cannot open `%s': %s\n", name, strerror(error));
  die("Reading `%s' failed: %s\n", name, strerror(error));
}

// One named file for a worker: filled in by the main thread, digested by
// a worker, then used by the main thread in the order the files were
// given.
struct digest_job {
  std::string name;
  const hash_algorithm *algorithm;
  uint32_t length;
  // The worker's result.
  file_outcome outcome;
  int error;
  uint8_t digest[kestrel_max_digest_size];
};

// One line of a list for --check: a file to digest and the digest its
// line gives, or a malformed line to report in its place.
struct check_job {
  digest_job file;
  unsigned malformed_line; // nonzero: no file, a list line to report
  uint8_t expected[kestrel_max_digest_size];
};

using digest_pool = ordered_pool<digest_job>;
using check_pool = ordered_pool<check_job>;

// Room for the hash context of any algorithm: each worker's scratch.
size_t largest_context_size() {
  size_t size = 0;
  for (const hash_algorithm *const *a = kestrel_hashes; *a != nullptr; a++)
    size = std::max(size, size_t{(*a)->context_size});
  return size;
}

// The work of the pools: in a worker, digest the named file if it is a
// regular one, else leave it to the main thread; the stop of the pool, or
// the main thread taking the file back, abandons the read. The main
// thread leaves every file it does itself to the serial run's code.
void digest_job_file(digest_job &job, void *context, job_claim &claim) {
  if (claim.in_turn()) {
    job.outcome = file_outcome::left;
    return;
  }
  job.outcome = digest_regular_file(job.algorithm, job.length, job.name.c_str(),
                                    context, job.digest, &job.error, claim);
}

void check_job_file(check_job &job, void *context, job_claim &claim) {
  if (job.malformed_line == 0)
    digest_job_file(job.file, context, claim);
}

// Prints one job's digest as the serial run would, opening and reading a
// file the workers left in its turn. False when the job failed, after
// what the serial run prints before its message.
bool print_job(digest_job &job, bool raw) {
  const char *name = job.name.c_str();
  if (job.outcome == file_outcome::left) {
    job.outcome =
        print_named_file(name, job.algorithm, job.length, raw, &job.error);
    return job.outcome == file_outcome::digested;
  }
  if (job.outcome == file_outcome::cannot_open)
    return false;
  printf("%s: ", name);
  if (job.outcome == file_outcome::cannot_read)
    return false;
  print_digest(job.algorithm, job.length, raw, job.digest);
  return true;
}

// Prints the oldest job, or ends the run once the workers have stopped,
// and frees its place.
void finish_job(digest_pool &pool, bool raw) {
  digest_job &job = pool.oldest();
  if (!print_job(job, raw)) {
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
  read_ahead reader(fd);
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
                               bool raw) {
  FILE *f = fopen(name, "rb");
  if (f == nullptr)
    die_of_file(name, file_outcome::cannot_open, errno);
  printf("%s: ", name);
  struct stat status;
  if (fstat(fileno(f), &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size >= read_ahead_size && cores_free_for(1)) {
    void *context = xalloc(algorithm->context_size);
    algorithm->init(context);
    if (int error = hash_reading_ahead(algorithm, context, fileno(f)))
      die_of_file(name, file_outcome::cannot_read, error);
    uint8_t digest[kestrel_max_digest_size];
    algorithm->digest(context, length, digest);
    print_digest(algorithm, length, raw, digest);
    free(context);
  } else if (!digest_file(algorithm, length, raw, f)) {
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

// The workers a -j run starts at most: `jobs`, fewer when the descriptors
// left would not give each its file while the main thread holds a list, a
// file in its turn and one spare. With none, the main thread does it all.
// (A single worker is never started, so -j 1 asks nothing.)
unsigned workers_for(unsigned jobs) {
  if (jobs <= 1)
    return jobs;
  constexpr size_t main_thread_needs = 3;
  size_t left = descriptors_left();
  return static_cast<unsigned>(std::min<size_t>(
      jobs, left > main_thread_needs ? left - main_thread_needs : 0));
}

// Digests the named files one by one, printing each, or ends the run at
// the first that fails.
void digest_files_in_turn(char *const *names, size_t count,
                          const hash_algorithm *algorithm, uint32_t length,
                          bool raw) {
  for (size_t i = 0; i < count; i++) {
    int error;
    file_outcome outcome =
        print_named_file(names[i], algorithm, length, raw, &error);
    if (outcome != file_outcome::digested)
      die_of_file(names[i], outcome, error);
  }
}

// Digests the named files with up to `jobs` workers, printing in the
// order of the names. A single worker would do the files one at a time,
// as the main thread does alone, only with the handing over on top: so a
// run that could have one worker, or none, is the serial run.
void digest_files_in_parallel(char *const *names, size_t count,
                              const hash_algorithm *algorithm, uint32_t length,
                              bool raw, unsigned jobs) {
  if (count == 1) {
    digest_file_reading_ahead(names[0], algorithm, length, raw);
    return;
  }
  auto workers =
      static_cast<unsigned>(std::min<size_t>(workers_for(jobs), count));
  if (workers <= 1) {
    digest_files_in_turn(names, count, algorithm, length, raw);
    return;
  }
  digest_pool pool(workers, largest_context_size(), digest_job_file);
  for (size_t i = 0; i < count; i++) {
    if (pool.full())
      finish_job(pool, raw);
    digest_job &job = pool.next();
    job.name = names[i];
    job.algorithm = algorithm;
    job.length = length;
    pool.queue();
  }
  while (!pool.empty())
    finish_job(pool, raw);
}

// What a check of digest lists found, over all the lists.
struct check_counts {
  unsigned lines;       // lines read but blank ones, well-formed or not
  unsigned mismatched;  // files whose digest differs
  unsigned unreadable;  // files that could not be opened or read
  unsigned malformed;   // lines not of the form kestrel-digest prints
  unsigned lists;       // lists that could not be opened or read
  unsigned unformatted; // lists read whole without one well-formed line
};

// Reports one file of a list as the check found it: NAME: OK (unless
// quiet) or NAME: FAILED, with the reason on standard error when the file
// could not be opened or read.
void report_check(const char *name, file_outcome outcome, int error,
                  const uint8_t *digest, const uint8_t *expected,
                  uint32_t length, bool quiet, check_counts *counts) {
  if (outcome != file_outcome::digested) {
    if (outcome == file_outcome::cannot_open)
      werror("Cannot open `%s': %s\n", name, strerror(error));
    else
      werror("Reading `%s' failed: %s\n", name, strerror(error));
    printf("%s: FAILED\n", name);
    counts->unreadable++;
  } else if (memcmp(digest, expected, length) != 0) {
    printf("%s: FAILED\n", name);
    counts->mismatched++;
  } else if (!quiet) {
    printf("%s: OK\n", name);
  }
}

// Digests one file of a list as the serial check does, with a context of
// its own.
file_outcome check_in_turn(const hash_algorithm *algorithm, uint32_t length,
                           const char *name, uint8_t *digest, int *error) {
  void *context = xalloc(algorithm->context_size);
  file_outcome outcome =
      digest_named_file(algorithm, length, name, context, digest, error);
  free(context);
  return outcome;
}

// Checks one file against its line.
void check_file(const digest_line &line, bool quiet, check_counts *counts) {
  uint8_t digest[kestrel_max_digest_size];
  int error = 0;
  file_outcome outcome =
      check_in_turn(line.algorithm, line.length, line.name, digest, &error);
  report_check(line.name, outcome, error, digest, line.digest, line.length,
               quiet, counts);
}

void report_malformed(const char *list_name, unsigned number,
                      check_counts *counts) {
  werror("%s:%u: improperly formatted digest line\n", list_name, number);
  counts->malformed++;
}

// Reports the oldest job of a check in parallel, checking a file the
// workers left in its turn, then frees its place.
void finish_check_job(check_pool &pool, const char *list_name, bool quiet,
                      check_counts *counts) {
  check_job &job = pool.oldest();
  digest_job &file = job.file;
  if (job.malformed_line != 0) {
    report_malformed(list_name, job.malformed_line, counts);
  } else {
    if (file.outcome == file_outcome::left)
      file.outcome = check_in_turn(file.algorithm, file.length,
                                   file.name.c_str(), file.digest, &file.error);
    report_check(file.name.c_str(), file.outcome, file.error, file.digest,
                 job.expected, file.length, quiet, counts);
  }
  pool.pop();
}

// Checks every line of the list read from `fd`; `list_name` names it in
// messages. With a pool, the files are digested by its workers and every
// report keeps the order of the lines; whenever the next line has not
// arrived yet, every result before it is reported first.
void check_list(int fd, const char *list_name, const hash_algorithm *only,
                bool quiet, check_pool *pool, check_counts *counts) {
  list_reader list(fd);
  char *text;
  size_t length;
  unsigned number = 0;
  unsigned well_formed = 0;
  digest_line line;
  for (;;) {
    if (pool != nullptr && !pool->empty() && list.would_wait())
      while (!pool->empty())
        finish_check_job(*pool, list_name, quiet, counts);
    if (!list.next(&text, &length))
      break;
    number++;
    if (length > 0 && text[length - 1] == '\r')
      text[--length] = '\0';
    if (length == 0)
      continue; // a blank line is neither checked nor counted
    counts->lines++;
    bool parsed =
        parse_digest_line(text, length, find_algorithm, only, &line) ||
        parse_other_line(text, length, only, &line);
    if (parsed) {
      well_formed++;
      prepare_algorithm(line.algorithm);
    }
    if (pool == nullptr) {
      if (parsed)
        check_file(line, quiet, counts);
      else
        report_malformed(list_name, number, counts);
      continue;
    }
    if (pool->full())
      finish_check_job(*pool, list_name, quiet, counts);
    check_job &job = pool->next();
    job.malformed_line = parsed ? 0 : number;
    if (parsed) {
      job.file.name = line.name;
      job.file.algorithm = line.algorithm;
      job.file.length = line.length;
      memcpy(job.expected, line.digest, line.length);
    }
    pool->queue();
  }
  while (pool != nullptr && !pool->empty())
    finish_check_job(*pool, list_name, quiet, counts);
  if (list.error != 0) {
    werror("Reading `%s' failed: %s\n", list_name, strerror(list.error));
    counts->lists++;
  } else if (well_formed == 0) {
    werror("kestrel-digest: %s: no properly formatted digest lines found\n",
           list_name);
    counts->unformatted++;
  }
}

// Checks the lists named by the operands, or standard input; the exit
// status.
int check_lists(int first, int argc, char **argv, const hash_algorithm *only,
                bool quiet, check_pool *pool) {
  check_counts counts = {0, 0, 0, 0, 0, 0};
  if (first == argc)
    check_list(STDIN_FILENO, "standard input", only, quiet, pool, &counts);
  for (int i = first; i < argc; i++) {
    int list = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (list < 0) {
      werror("Cannot open `%s': %s\n", argv[i], strerror(errno));
      counts.lists++;
      continue;
    }
    check_list(list, argv[i], only, quiet, pool, &counts);
    close(list);
  }
  if (pool != nullptr)
    pool->stop();
  flush_stdout_or_die();
  unsigned failed = counts.mismatched + counts.unreadable + counts.malformed;
  if (failed == 0 && counts.lists == 0 && counts.unformatted == 0)
    return EXIT_SUCCESS;
  werror("kestrel-digest: %u of %u lines failed: %u did not match, %u could "
         "not be read, %u improperly formatted",
         failed, counts.lines, counts.mismatched, counts.unreadable,
         counts.malformed);
  if (counts.lists != 0)
    werror("; %u list%s could not be read", counts.lists,
           counts.lists == 1 ? "" : "s");
  werror("\n");
  return EXIT_FAILURE;
}

// atoi's reading of a number (leading blanks, a sign, digits, anything
// after them ignored), except that a value beyond int is clamped: a huge
// length must not wrap around to a small one.
int read_length(const char *text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX)
    return INT_MAX;
  if (value < INT_MIN)
    return INT_MIN;
  return static_cast<int>(value);
}

// The number of workers -j asks for: a decimal number from 0 to
// max_jobs, 0 meaning one for each core this process may run on (as
// taskset leaves them). 0 for anything else.
unsigned read_jobs(const char *text) {
  if (*text == '\0' || text[strspn(text, "0123456789")] != '\0')
    return 0;
  unsigned value = 0;
  for (const char *digit = text; *digit; digit++) {
    value = 10 * value + static_cast<unsigned>(*digit - '0');
    if (value > max_jobs)
      return 0;
  }
  return value != 0 ? value : std::min(usable_cores(), max_jobs);
}

} // namespace

int main(int argc, char **argv) {
  const char *name = nullptr;
  int length = 0; // 0: the algorithm's digest size
  bool raw = false;
  bool check = false;
  bool quiet = false;
  unsigned jobs = 0; // worker threads; 0: none, the files one by one

  int c;
  while ((c = getopt_long(argc, argv, "Va:l:j:", long_options, nullptr)) !=
         -1) {
    switch (c) {
    case 'V':
      fputs("kestrel-digest (kestrel 2.7)\n", stdout);
      flush_stdout_or_die();
      return EXIT_SUCCESS;
    case 'a':
      name = optarg;
      break;
    case 'l':
      length = read_length(optarg);
      if (length < 1)
        die("Invalid length argument: `%s'\n", optarg);
      break;
    case 'j':
      jobs = read_jobs(optarg);
      if (jobs == 0)
        die("Invalid jobs argument: `%s'\n", optarg);
      break;
    case opt_help:
      fputs(usage_text, stdout);
      flush_stdout_or_die();
      return EXIT_SUCCESS;
    case opt_raw:
      raw = true;
      break;
    case opt_list:
      list_algorithms();
      flush_stdout_or_die();
      return EXIT_SUCCESS;
    case opt_check:
      check = true;
      break;
    case opt_quiet:
      quiet = true;
      break;
    default:
      return EXIT_FAILURE;
    }
  }

  if (check) {
    if (length != 0 || raw)
      die("The -l and --raw options cannot be used with --check.\n");
    const hash_algorithm *only =
        name != nullptr ? find_supported_algorithm(name) : nullptr;
    unsigned workers = jobs != 0 ? workers_for(jobs) : 0;
    if (workers <= 1) // as for named files: one worker is the serial run
      return check_lists(optind, argc, argv, only, quiet, nullptr);
    check_pool pool(workers, largest_context_size(), check_job_file);
    return check_lists(optind, argc, argv, only, quiet, &pool);
  }
  if (quiet)
    die("The --quiet option is meaningful only with --check.\n");
  if (name == nullptr)
    die("Algorithm argument (-a option) is mandatory.\n"
        "See kestrel-digest --help for further information.\n");
  const hash_algorithm *algorithm = find_supported_algorithm(name);
  if (length == 0)
    length = static_cast<int>(algorithm->digest_size);
  else if (static_cast<uint32_t>(length) > algorithm->digest_size)
    die("Length argument %d too large for selected algorithm.\n", length);
  prepare_algorithm(algorithm);

  if (jobs != 0 && optind < argc) {
    digest_files_in_parallel(argv + optind, static_cast<size_t>(argc - optind),
                             algorithm, static_cast<uint32_t>(length), raw,
                             jobs);
    flush_stdout_or_die();
    return EXIT_SUCCESS;
  }
  if (optind == argc) {
    if (!digest_file(algorithm, static_cast<uint32_t>(length), raw, stdin))
      die("Reading standard input failed: %s\n", strerror(errno));
  }
  digest_files_in_turn(argv + optind, static_cast<size_t>(argc - optind),
                       algorithm, static_cast<uint32_t>(length), raw);

  flush_stdout_or_die();
  return EXIT_SUCCESS;
}
