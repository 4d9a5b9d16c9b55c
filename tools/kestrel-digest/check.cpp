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
  unsigned unverified;  // lists of which --ignore-missing verified no file
  unsigned verified;    // files of the list being read that were digested
};

// Prints NAME: VERDICT, a name with a backslash, a line feed or a carriage
// return escaped as coreutils escapes it (a backslash first, then \\, \n,
// \r), so that one file is always one line.
void print_verdict(const char *name, const char *verdict) {
  bool escaped = name_needs_escape(name);
  if (escaped)
    putchar('\\');
  print_name_escaped(name, escaped);
  printf(": %s\n", verdict);
}

// Reports one file of a list as the check found it: NAME: OK (unless
// quiet) or NAME: FAILED, with the reason on standard error when the file
// could not be opened or read; nothing on standard output with --status.
// With --ignore-missing a file that does not exist is passed over.
void report_check(const char *name, file_outcome outcome, int error,
                  const uint8_t *digest, const uint8_t *expected,
                  uint32_t length, const check_options *options,
                  check_counts *counts) {
  if (outcome == file_outcome::cannot_open && error == ENOENT &&
      options->ignore_missing)
    return;
  const char *verdict = nullptr;
  if (outcome != file_outcome::digested) {
    if (outcome == file_outcome::cannot_open)
      werror("Cannot open `%s': %s\n", name, strerror(error));
    else
      werror("Reading `%s' failed: %s\n", name, strerror(error));
    verdict = "FAILED";
    counts->unreadable++;
  } else {
    counts->verified++;
    if (memcmp(digest, expected, length) != 0) {
      verdict = "FAILED";
      counts->mismatched++;
    } else if (!options->quiet) {
      verdict = "OK";
    }
  }
  if (verdict != nullptr && !options->status)
    print_verdict(name, verdict);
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
void check_file(const digest_line &line, const check_options *options,
                check_counts *counts) {
  uint8_t digest[kestrel_max_digest_size];
  int error = 0;
  file_outcome outcome =
      check_in_turn(line.algorithm, line.length, line.name, digest, &error);
  report_check(line.name, outcome, error, digest, line.digest, line.length,
               options, counts);
}

void report_malformed(const char *list_name, unsigned number,
                      check_counts *counts) {
  werror("%s:%u: improperly formatted digest line\n", list_name, number);
  counts->malformed++;
}

// Reports the oldest job of a check in parallel, checking a file the
// workers left in its turn, then frees its place.
void finish_check_job(check_pool &pool, const char *list_name,
                      const check_options *options, check_counts *counts) {
  check_job &job = pool.oldest();
  digest_job &file = job.file;
  if (job.malformed_line != 0) {
    report_malformed(list_name, job.malformed_line, counts);
  } else {
    if (file.outcome == file_outcome::left)
      file.outcome = check_in_turn(file.algorithm, file.length,
                                   file.name.c_str(), file.digest, &file.error);
    report_check(file.name.c_str(), file.outcome, file.error, file.digest,
                 job.expected, file.length, options, counts);
  }
  pool.pop();
}

// Where a line stands in an OpenPGP clear-signed list.
enum class clear_signed : uint32_t { outside, headers, text, signature };

bool line_is(const char *text, size_t length, const char *line) {
  return length == strlen(line) && memcmp(text, line, length) == 0;
}

// Whether the line is one of the list, and which: the armour's BEGIN line,
// its headers up to the blank line after them, and the signature block
// are none; in the signed text, a dash-escaped line loses its "- ".
bool list_line(clear_signed *state, char **text, size_t *length) {
  switch (*state) {
  case clear_signed::outside:
    if (!line_is(*text, *length, "-----BEGIN PGP SIGNED MESSAGE-----"))
      return true;
    *state = clear_signed::headers;
    return false;
  case clear_signed::headers:
    if (*length == 0)
      *state = clear_signed::text;
    return false;
  case clear_signed::text:
    if (line_is(*text, *length, "-----BEGIN PGP SIGNATURE-----")) {
      *state = clear_signed::signature;
      return false;
    }
    if (*length >= 2 && (*text)[0] == '-' && (*text)[1] == ' ') {
      *text += 2;
      *length -= 2;
    }
    return true;
  case clear_signed::signature:
    if (line_is(*text, *length, "-----END PGP SIGNATURE-----"))
      *state = clear_signed::outside;
    return false;
  }
  return true;
}

// Checks every line of the list read from `fd`; `list_name` names it in
// messages. With a pool, the files are digested by its workers and every
// report keeps the order of the lines; whenever the next line has not
// arrived yet, every result before it is reported first.
void check_list(int fd, const char *list_name, const check_options *options,
                check_pool *pool, check_counts *counts) {
  const hash_algorithm *only = options->only;
  list_reader list(fd, options->zero ? '\0' : '\n');
  char *text;
  size_t length;
  unsigned number = 0;
  unsigned well_formed = 0;
  counts->verified = 0;
  clear_signed armour = clear_signed::outside;
  digest_line line;
  for (;;) {
    if (pool != nullptr && !pool->empty() && list.would_wait())
      while (!pool->empty())
        finish_check_job(*pool, list_name, options, counts);
    if (!list.next(&text, &length))
      break;
    number++;
    // A NUL-ended line is the name as it stands, a carriage return too.
    if (!options->zero && length > 0 && text[length - 1] == '\r')
      text[--length] = '\0';
    if (!options->zero && !list_line(&armour, &text, &length))
      continue; // no line of the list: armour, headers, a signature
    // A blank line and a comment are neither checked nor counted.
    if (length == 0 || text[0] == '#')
      continue;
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
        check_file(line, options, counts);
      else
        report_malformed(list_name, number, counts);
      continue;
    }
    if (pool->full())
      finish_check_job(*pool, list_name, options, counts);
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
    finish_check_job(*pool, list_name, options, counts);
  if (list.error != 0) {
    werror("Reading `%s' failed: %s\n", list_name, strerror(list.error));
    counts->lists++;
  } else if (well_formed == 0) {
    werror("kestrel-digest: %s: no properly formatted digest lines found\n",
           list_name);
    counts->unformatted++;
  } else if (options->ignore_missing && counts->verified == 0) {
    werror("kestrel-digest: %s: no file was verified\n", list_name);
    counts->unverified++;
  }
}

// Checks the lists named by the operands, or standard input, with the
// pool's workers or none.
int check_lists_with(int first, int argc, char **argv,
                     const check_options *options, check_pool *pool) {
  check_counts counts = {0, 0, 0, 0, 0, 0, 0, 0};
  if (first == argc)
    check_list(STDIN_FILENO, "standard input", options, pool, &counts);
  for (int i = first; i < argc; i++) {
    int list = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (list < 0) {
      werror("Cannot open `%s': %s\n", argv[i], strerror(errno));
      counts.lists++;
      continue;
    }
    check_list(list, argv[i], options, pool, &counts);
    close(list);
  }
  if (pool != nullptr)
    pool->stop();
  flush_stdout_or_die();
  unsigned failed = counts.mismatched + counts.unreadable + counts.malformed;
  if (failed == 0 && counts.lists == 0 && counts.unformatted == 0 &&
      counts.unverified == 0)
    return EXIT_SUCCESS;
  if (options->status ||
      (failed == 0 && counts.lists == 0 && counts.unformatted == 0))
    return EXIT_FAILURE; // the status alone tells; or what failed was said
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

int check_lists(int first, int argc, char **argv, const check_options *options,
                unsigned jobs) {
  unsigned workers = jobs != 0 ? workers_for(jobs) : 0;
  if (workers <= 1) // as for named files: one worker is the serial run
    return check_lists_with(first, argc, argv, options, nullptr);
  check_pool pool(workers, largest_context_size(), check_job_file);
  return check_lists_with(first, argc, argv, options, &pool);
}
