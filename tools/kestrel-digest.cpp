// kestrel-digest: prints the message digest of files or of standard input,
// and checks files against digest lists. This file holds the command line
// and chooses the run; the serial run's digests and messages are
// tools/kestrel-digest/serial's, the -j scheduler
// tools/kestrel-digest/jobs's, and the --check driver
// tools/kestrel-digest/check's; the files named, and with -r their trees,
// come from tools/kestrel-digest/file-walk.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cryptolib/kestrel.h"
#include "tools/kestrel-digest/check.h"
#include "tools/kestrel-digest/jobs.h"
#include "tools/kestrel-digest/serial.h"
#include "tools/kestrel-digest/spin-wait.h"
#include "tools/misc.h"

namespace {

// These values start above 255 so that none can equal a letter such as 'V' or 'a', which
// getopt_long returns through the same int. They stand for long options that have no letter of
// their own; opt_check differs from 'c', but main handles both in one case.
constexpr int opt_help = 768;
constexpr int opt_raw = 769;
constexpr int opt_list = 770;
constexpr int opt_check = 771;
constexpr int opt_quiet = 772;
constexpr int opt_status = 773;
constexpr int opt_ignore_missing = 774;
constexpr int opt_strict = 775;
constexpr int opt_untagged = 776;
constexpr int opt_tag = 777;

// The most worker threads -j may ask for.
constexpr unsigned max_jobs = 1024;

// With a null flag field, getopt_long returns the last field, so an entry ending in a letter
// reaches the same case in main as the short option. An option added here needs a case there, and
// a letter needs a place in the short option string too. The all-zero entry ends the table and
// must stay last.
constexpr option long_options[] = {
    {"help", no_argument, nullptr, opt_help},
    {"version", no_argument, nullptr, 'V'},
    {"algorithm", required_argument, nullptr, 'a'},
    {"length", required_argument, nullptr, 'l'},
    {"list", no_argument, nullptr, opt_list},
    {"raw", no_argument, nullptr, opt_raw},
    {"check", no_argument, nullptr, opt_check},
    {"quiet", no_argument, nullptr, opt_quiet},
    {"status", no_argument, nullptr, opt_status},
    {"ignore-missing", no_argument, nullptr, opt_ignore_missing},
    {"strict", no_argument, nullptr, opt_strict},
    {"warn", no_argument, nullptr, 'w'},
    {"untagged", no_argument, nullptr, opt_untagged},
    {"tag", no_argument, nullptr, opt_tag},
    {"zero", no_argument, nullptr, 'z'},
    {"jobs", required_argument, nullptr, 'j'},
    {"recursive", no_argument, nullptr, 'r'},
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
    "  --untagged          Print HEX  NAME lines, as sha256sum does.\n"
    "  --tag               Print ALG (NAME) = HEX lines, as sha256sum --tag.\n"
    "  -z, --zero          With --untagged or --tag, end each line with NUL\n"
    "                      and escape no name; with --check, read such lists.\n"
    "  -r, --recursive     Digest every regular file in the directories "
    "named,\n"
    "                      walked in byte order of the names.\n"
    "  -c, --check         Check files against the digest lists named.\n"
    "  --quiet             With --check, print only the files that fail.\n"
    "  --status            With --check, print nothing: the status tells.\n"
    "  --ignore-missing    With --check, pass over files that do not exist.\n"
    "  --strict, -w, --warn  With --check, what it always does: a malformed\n"
    "                      line is named and fails the check.\n"
    "  -j, --jobs=N        Digest N files at a time (0: one per core).\n";

// The walk over kestrel_hashes stops at its null entry; both sizes are cast to int to match %d.
void list_algorithms() {
  printf("%10s digestsize (internal block size), in units of octets\n", "name");
  for (const hash_algorithm *const *a = kestrel_hashes; *a != nullptr; a++)
    printf("%10s %d (%d)\n", (*a)->name, static_cast<int>((*a)->digest_size),
           static_cast<int>((*a)->block_size));
}

// atoi's reading of a number (leading blanks, a sign, digits, anything
// after them ignored), except that a value beyond int is clamped: a huge
// length must not wrap around to a small one.
int read_length(const char *text) {
  // Text without a leading number gives 0, which main refuses as below 1; "20x" gives 20. Beyond
  // the range of long, strtol returns LONG_MAX or LONG_MIN, so the clamps below still see a value
  // of the right sign.
  long value = strtol(text, nullptr, 10);
  // With a 64-bit long, 4294967297 would become 1 in the cast and pass as a valid length; clamped
  // to INT_MAX, it stays large and main can refuse it.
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
  // The character after the leading digits must be the terminator, so "+4", " 4" and "4x" are
  // refused. Empty text needs its own test: it would otherwise pass as the value 0, one worker per
  // core.
  if (*text == '\0' || text[strspn(text, "0123456789")] != '\0')
    return 0;
  unsigned value = 0;
  // The limit is tested after each digit, so value is at most 1024 before the multiplication and
  // at most 10249 after it: no length of text can overflow it. "1025" goes 1, 10, 102, 1025 and is
  // refused, while "0008" gives 8.
  for (const char *digit = text; *digit; digit++) {
    value = 10 * value + static_cast<unsigned>(*digit - '0');
    if (value > max_jobs)
      return 0;
  }
  return value != 0 ? value : std::min(usable_cores(), max_jobs);
}

} // namespace

// Options are gathered first and their combinations judged after the loop, so their order on the
// command line does not matter. The exceptions are --help, --version and --list, which act and
// return as soon as they are reached.
int main(int argc, char **argv) {
  const char *name = nullptr;
  int length = 0; // 0: the algorithm's digest size
  bool raw = false;
  print_options print = {digest_style::groups, false, false};
  bool untagged = false, tag = false;
  bool check = false;
  check_options checking = {nullptr, false, false, false, false};
  bool strict = false; // --strict or -w, which only a check takes
  bool recursive = false;
  unsigned jobs = 0; // worker threads; 0: none, the files one by one

  int c;
  // A colon marks a letter that takes an argument, left in optarg. Once the loop ends, optind is
  // the index of the first operand, which the code below relies on.
  while ((c = getopt_long(argc, argv, "Va:l:j:cwzr", long_options, nullptr)) !=
         -1) {
    switch (c) {
    case 'V':
      fputs("kestrel-digest (kestrel 2.7)\n", stdout);
      flush_stdout_or_die();
      return EXIT_SUCCESS;
    case 'a':
      name = optarg;
      break;
    // Refusing values below 1 keeps 0 free to mean that -l was not given.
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
    case 'c':
    case opt_check:
      check = true;
      break;
    case opt_quiet:
      checking.quiet = true;
      break;
    case opt_status:
      checking.status = true;
      break;
    case opt_ignore_missing:
      checking.ignore_missing = true;
      break;
    case opt_strict:
    case 'w':
      strict = true;
      break;
    case opt_untagged:
      untagged = true;
      break;
    case opt_tag:
      tag = true;
      break;
    case 'z':
      print.zero = true;
      break;
    case 'r':
      recursive = true;
      break;
    // getopt_long has already printed its message for an unknown option or a missing argument, so
    // only the status is left to give.
    default:
      return EXIT_FAILURE;
    }
  }

  if (check && (untagged || tag))
    die("The --untagged and --tag options cannot be used with --check.\n");
  if (check && recursive)
    die("The -r option cannot be used with --check.\n");
  // This branch comes before the test for a missing -a because a check can do without it: each
  // line then settles its own algorithm, and a null `only` sets no restriction. The -z flag, kept
  // in `print`, here tells how the list's lines end.
  if (check) {
    checking.zero = print.zero;
    if (length != 0 || raw)
      die("The -l and --raw options cannot be used with --check.\n");
    checking.only = name != nullptr ? find_supported_algorithm(name) : nullptr;
    return check_lists(optind, argc, argv, &checking, jobs);
  }
  if (checking.quiet)
    die("The --quiet option is meaningful only with --check.\n");
  // One message serves three flags and names the first one set in this order; -w is reported as
  // --strict, since both set the same variable.
  if (checking.status || checking.ignore_missing || strict)
    die("The %s option is meaningful only with --check.\n",
        checking.status           ? "--status"
        : checking.ignore_missing ? "--ignore-missing"
                                  : "--strict");
  if (name == nullptr)
    die("Algorithm argument (-a option) is mandatory.\n"
        "See kestrel-digest --help for further information.\n");
  if (untagged && tag)
    die("The --untagged and --tag options cannot be used together.\n");
  if (print.zero && !untagged && !tag)
    die("The -z option needs --untagged or --tag.\n");
  if ((untagged || tag) && (length != 0 || raw))
    die("The -l and --raw options cannot be used with --untagged or --tag.\n");
  // At most one of the two flags is set by now, so the order of this choice does not matter.
  print.style = untagged ? digest_style::untagged
                : tag    ? digest_style::tag
                         : digest_style::groups;
  print.raw = raw;
  const hash_algorithm *algorithm = find_supported_algorithm(name);
  // The length is at least 1 in the second test, so the cast to unsigned keeps its value. For a
  // 32-octet digest, 20 is accepted and 33 refused.
  if (length == 0)
    length = static_cast<int>(algorithm->digest_size);
  else if (static_cast<uint32_t>(length) > algorithm->digest_size)
    die("Length argument %d too large for selected algorithm.\n", length);
  // This comes before either run starts, and so before -j has any worker using the algorithm.
  prepare_algorithm(algorithm);

  file_walk files(argv + optind, static_cast<size_t>(argc - optind), recursive);
  // Without operands -j has no effect, and standard input is read below.
  if (jobs != 0 && optind < argc) {
    digest_files_in_parallel(files, algorithm, static_cast<uint32_t>(length),
                             &print, jobs);
    flush_stdout_or_die();
    return EXIT_SUCCESS;
  }
  if (optind == argc) {
    if (!digest_file(algorithm, static_cast<uint32_t>(length), &print, stdin,
                     "-"))
      die("Reading standard input failed: %s\n", strerror(errno));
  }
  digest_files_in_turn(files, algorithm, static_cast<uint32_t>(length), &print);

  flush_stdout_or_die();
  return EXIT_SUCCESS;
}
