// kestrel-digest --check: the lines, their files, the reports and counts.
#include "tools/kestrel-digest/check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/kestrel-digest/digest-lines.h"
#include "tools/kestrel-digest/jobs.h"
#include "tools/kestrel-digest/list-reader.h"
#include "tools/kestrel-digest/ordered-pool.h"
#include "tools/kestrel-digest/serial.h"
#include "tools/misc.h"

namespace {

// One line of a list for --check: a file to digest and the digest its
// line gives, or a malformed line to report in its place.
struct check_job {
  digest_job file;
  unsigned malformed_line; // nonzero: no file, a list line to report
  uint8_t expected[kestrel_max_digest_size];
};

using check_pool = ordered_pool<check_job>;

void check_job_file(check_job &job, void *context, job_claim &claim) {
  if (job.malformed_line == 0)
    digest_job_file(job.file, context, claim);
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

// Checks the lists named by the operands, or standard input, with the
// pool's workers or none.
int check_lists_with(int first, int argc, char **argv,
                     const hash_algorithm *only, bool quiet, check_pool *pool) {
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

} // namespace

int check_lists(int first, int argc, char **argv, const hash_algorithm *only,
                bool quiet, unsigned jobs) {
  unsigned workers = jobs != 0 ? workers_for(jobs) : 0;
  if (workers <= 1) // as for named files: one worker is the serial run
    return check_lists_with(first, argc, argv, only, quiet, nullptr);
  check_pool pool(workers, largest_context_size(), check_job_file);
  return check_lists_with(first, argc, argv, only, quiet, &pool);
}
