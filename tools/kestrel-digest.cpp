// kestrel-digest: prints the message digest of files or of standard input,
// and checks files against digest lists, with its command line and its
// reports. With -j, worker threads (tools/ordered-pool.h) digest named
// files (tools/named-file.h) while the main thread prints the results in
// order; the lists' lines are split by tools/digest-lines.h.
#include <fcntl.h>
#include <getopt.h>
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
    "  --raw               Raw binary output.\n";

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

// The work of the pools: digest the named file; the stop of the pool
// abandons the read.
void digest_job_file(digest_job &job, void *context,
                     const std::atomic<bool> &stopping) {
  job.outcome = digest_named_file(job.algorithm, job.length, job.name.c_str(),
                                  context, job.digest, &job.error, &stopping);
}

void check_job_file(check_job &job, void *context,
                    const std::atomic<bool> &stopping) {
  if (job.malformed_line == 0)
    digest_job_file(job.file, context, stopping);
}

// Prints one job's digest as the serial run would. False when the job
// failed, after what the serial run prints before its message.
bool print_job(const digest_job &job, bool raw) {
  if (job.outcome == file_outcome::cannot_open)
    return false;
  printf("%s: ", job.name.c_str());
  if (job.outcome == file_outcome::cannot_read)
    return false;
  print_digest(job.algorithm, job.length, raw, job.digest);
  return true;
}

// Ends the run with the serial run's message for a job that failed, once
// the workers have stopped.
[[noreturn]] void die_of_job(digest_pool &pool, const digest_job &job) {
  pool.stop();
  const char *name = job.name.c_str();
  if (job.outcome == file_outcome::cannot_open)
    die("Cannot open `%s': %s\n", name, strerror(job.error));
  die("Reading `%s' failed: %s\n", name, strerror(job.error));
}

// Prints the oldest job, or ends the run, and frees its place.
void finish_job(digest_pool &pool, bool raw) {
  const digest_job &job = pool.oldest();
  if (!print_job(job, raw))
    die_of_job(pool, job);
  pool.pop();
}

// Digests one named file with the reading ahead of a second thread, and
// prints it, or ends the run, as the serial run would.
void digest_file_reading_ahead(const char *name,
                               const hash_algorithm *algorithm, uint32_t length,
                               bool raw) {
  int fd = open(name, O_RDONLY);
  if (fd < 0)
    die("Cannot open `%s': %s\n", name, strerror(errno));
  printf("%s: ", name);
  void *context = xalloc(algorithm->context_size);
  algorithm->init(context);
  int error;
  {
    read_ahead reader(fd);
    const uint8_t *bytes;
    uint32_t size;
    while (reader.next(&bytes, &size)) {
      algorithm->update(context, size, bytes);
      reader.release();
    }
    error = reader.error;
  }
  close(fd);
  if (error != 0)
    die("Reading `%s' failed: %s\n", name, strerror(error));
  uint8_t digest[kestrel_max_digest_size];
  algorithm->digest(context, length, digest);
  free(context);
  print_digest(algorithm, length, raw, digest);
}

// Digests the named files with up to `workers` threads, printing in the
// order of the names.
void digest_files_in_parallel(char *const *names, size_t count,
                              const hash_algorithm *algorithm, uint32_t length,
                              bool raw, unsigned workers) {
  if (count == 1) {
    digest_file_reading_ahead(names[0], algorithm, length, raw);
    return;
  }
  digest_pool pool(static_cast<unsigned>(std::min<size_t>(workers, count)),
                   largest_context_size(), digest_job_file);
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

// Checks one file against its line.
void check_file(const digest_line &line, bool quiet, check_counts *counts) {
  void *context = xalloc(line.algorithm->context_size);
  uint8_t digest[kestrel_max_digest_size];
  int error = 0;
  file_outcome outcome = digest_named_file(line.algorithm, line.length,
                                           line.name, context, digest, &error);
  free(context);
  report_check(line.name, outcome, error, digest, line.digest, line.length,
               quiet, counts);
}

void report_malformed(const char *list_name, unsigned number,
                      check_counts *counts) {
  werror("%s:%u: improperly formatted digest line\n", list_name, number);
  counts->malformed++;
}

// Reports the oldest job of a check in parallel, then frees its place.
void finish_check_job(check_pool &pool, const char *list_name, bool quiet,
                      check_counts *counts) {
  const check_job &job = pool.oldest();
  const digest_job &file = job.file;
  if (job.malformed_line != 0)
    report_malformed(list_name, job.malformed_line, counts);
  else
    report_check(file.name.c_str(), file.outcome, file.error, file.digest,
                 job.expected, file.length, quiet, counts);
  pool.pop();
}

// Checks every line of one list; `list_name` names it in messages. With a
// pool, the files are digested by its workers and every report keeps the
// order of the lines.
void check_list(FILE *list, const char *list_name, const hash_algorithm *only,
                bool quiet, check_pool *pool, check_counts *counts) {
  char *text = nullptr;
  size_t room = 0;
  ssize_t n;
  unsigned number = 0;
  unsigned well_formed = 0;
  digest_line line;
  while ((n = getline(&text, &room, list)) >= 0) {
    number++;
    auto length = static_cast<size_t>(n);
    if (length > 0 && text[length - 1] == '\n')
      text[--length] = '\0';
    if (length > 0 && text[length - 1] == '\r')
      text[--length] = '\0';
    if (length == 0)
      continue; // a blank line is neither checked nor counted
    counts->lines++;
    bool parsed =
        parse_digest_line(text, length, find_algorithm, only, &line) ||
        parse_other_line(text, length, only, &line);
    if (parsed)
      well_formed++;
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
  int saved = errno;
  while (pool != nullptr && !pool->empty())
    finish_check_job(*pool, list_name, quiet, counts);
  if (ferror(list)) {
    werror("Reading `%s' failed: %s\n", list_name, strerror(saved));
    counts->lists++;
  } else if (well_formed == 0) {
    werror("kestrel-digest: %s: no properly formatted digest lines found\n",
           list_name);
    counts->unformatted++;
  }
  free(text);
}

// Checks the lists named by the operands, or standard input; the exit
// status.
int check_lists(int first, int argc, char **argv, const hash_algorithm *only,
                bool quiet, check_pool *pool) {
  check_counts counts = {0, 0, 0, 0, 0, 0};
  if (first == argc)
    check_list(stdin, "standard input", only, quiet, pool, &counts);
  for (int i = first; i < argc; i++) {
    FILE *list = fopen(argv[i], "r");
    if (list == nullptr) {
      werror("Cannot open `%s': %s\n", argv[i], strerror(errno));
      counts.lists++;
      continue;
    }
    check_list(list, argv[i], only, quiet, pool, &counts);
    fclose(list);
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
    if (jobs == 0)
      return check_lists(optind, argc, argv, only, quiet, nullptr);
    check_pool pool(jobs, largest_context_size(), check_job_file);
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
  for (int i = optind; i < argc; i++) {
    FILE *f = fopen(argv[i], "rb");
    if (f == nullptr)
      die("Cannot open `%s': %s\n", argv[i], strerror(errno));
    printf("%s: ", argv[i]);
    if (!digest_file(algorithm, static_cast<uint32_t>(length), raw, f))
      die("Reading `%s' failed: %s\n", argv[i], strerror(errno));
    fclose(f);
  }

  flush_stdout_or_die();
  return EXIT_SUCCESS;
}
