// kestrel-digest: prints the message digest of files or of standard input.
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cryptolib/kestrel.h"
#include "tools/misc.h"

namespace {

constexpr size_t read_buffer_size = 16384;

constexpr int opt_help = 768;
constexpr int opt_raw = 769;
constexpr int opt_list = 770;

constexpr option long_options[] = {
    {"help", no_argument, nullptr, opt_help},
    {"version", no_argument, nullptr, 'V'},
    {"algorithm", required_argument, nullptr, 'a'},
    {"length", required_argument, nullptr, 'l'},
    {"list", no_argument, nullptr, opt_list},
    {"raw", no_argument, nullptr, opt_raw},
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

// Prints the algorithm table on standard output.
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

// Feeds the whole stream into an initialised context. False on a read
// error, whose bytes are not hashed.
bool hash_file(const hash_algorithm *algorithm, void *context, FILE *stream) {
  uint8_t buffer[read_buffer_size];
  for (;;) {
    size_t n = fread(buffer, 1, sizeof buffer, stream);
    if (ferror(stream))
      return false;
    algorithm->update(context, static_cast<uint32_t>(n), buffer);
    if (feof(stream))
      return true;
  }
}

// Hashes one stream and prints its digest. False, with errno from the
// failed read and nothing printed, when reading failed.
bool digest_file(const hash_algorithm *algorithm, uint32_t length, bool raw,
                 FILE *stream) {
  void *context = xalloc(algorithm->context_size);
  algorithm->init(context);
  if (!hash_file(algorithm, context, stream)) {
    int saved = errno;
    free(context);
    errno = saved;
    return false;
  }
  auto *digest = static_cast<uint8_t *>(xalloc(length));
  algorithm->digest(context, length, digest);
  free(context);

  if (raw) {
    fwrite(digest, 1, length, stdout);
  } else {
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
  free(digest);
  return true;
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

} // namespace

int main(int argc, char **argv) {
  const char *name = nullptr;
  int length = 0; // 0: the algorithm's digest size
  bool raw = false;

  int c;
  while ((c = getopt_long(argc, argv, "Va:l:", long_options, nullptr)) != -1) {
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
    default:
      return EXIT_FAILURE;
    }
  }

  if (name == nullptr)
    die("Algorithm argument (-a option) is mandatory.\n"
        "See kestrel-digest --help for further information.\n");
  const hash_algorithm *algorithm = find_algorithm(name);
  if (algorithm == nullptr)
    die("Hash algorithm `%s' not supported or .\n"
        "Use kestrel-digest --list to list available algorithms.\n",
        name);
  if (length == 0)
    length = static_cast<int>(algorithm->digest_size);
  else if (static_cast<uint32_t>(length) > algorithm->digest_size)
    die("Length argument %d too large for selected algorithm.\n", length);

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
