// kestrel-digest: prints the message digest of files or of standard input.
#include <getopt.h>
#include <strings.h>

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
constexpr int opt_check = 771;
constexpr int opt_quiet = 772;

constexpr option long_options[] = {
    {"help", no_argument, nullptr, opt_help},
    {"version", no_argument, nullptr, 'V'},
    {"algorithm", required_argument, nullptr, 'a'},
    {"length", required_argument, nullptr, 'l'},
    {"list", no_argument, nullptr, opt_list},
    {"raw", no_argument, nullptr, opt_raw},
    {"check", no_argument, nullptr, opt_check},
    {"quiet", no_argument, nullptr, opt_quiet},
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

// Writes the first `length` bytes of the stream's digest. False, with
// errno from the failed read, when reading failed.
bool compute_digest(const hash_algorithm *algorithm, uint32_t length,
                    FILE *stream, uint8_t *digest) {
  void *context = xalloc(algorithm->context_size);
  algorithm->init(context);
  bool read = hash_file(algorithm, context, stream);
  int saved = errno;
  if (read)
    algorithm->digest(context, length, digest);
  free(context);
  errno = saved;
  return read;
}

// Hashes one stream and prints its digest. False, with errno from the
// failed read and nothing printed, when reading failed.
bool digest_file(const hash_algorithm *algorithm, uint32_t length, bool raw,
                 FILE *stream) {
  auto *digest = static_cast<uint8_t *>(xalloc(length));
  if (!compute_digest(algorithm, length, stream, digest)) {
    int saved = errno;
    free(digest);
    errno = saved;
    return false;
  }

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

// What a check of digest lists found, over all the lists.
struct check_counts {
  unsigned lines;       // lines read but blank ones, well-formed or not
  unsigned mismatched;  // files whose digest differs
  unsigned unreadable;  // files that could not be opened or read
  unsigned malformed;   // lines not of the form kestrel-digest prints
  unsigned lists;       // lists that could not be opened or read
  unsigned unformatted; // lists read whole without one well-formed line
};

// One digest line split up: the file's name, the digest's bytes and the
// algorithm.
struct digest_line {
  char *name; // in the line's own storage
  uint8_t digest[kestrel_max_digest_size];
  uint32_t length;
  const hash_algorithm *algorithm;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The bytes of the even number of hexadecimal digits at `hex`, into
// `out`; false at a non-digit.
bool read_hex(const char *hex, size_t digits, uint8_t *out) {
  for (size_t i = 0; i < digits; i += 2) {
    int high = hex_value(hex[i]), low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0)
      return false;
    out[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// The last occurrence of ": " in the `length` bytes at `text`, or null.
char *find_last_separator(char *text, size_t length) {
  for (size_t i = length; i >= 2; i--)
    if (text[i - 2] == ':' && text[i - 1] == ' ')
      return text + i - 2;
  return nullptr;
}

// Splits a line (without its line feed, zero-terminated) as kestrel-digest
// prints it for a named file: NAME, ": ", groups of 16 hexadecimal digits
// and a last group of 2 to 16, each followed by one space, then the
// algorithm's name. The name is what stands before the last ": ", so it
// may hold ": " itself; it is cut off in place. False for any other
// shape, an unknown algorithm, one other than `only` when that is given,
// or more digest bytes than the algorithm has.
bool parse_digest_line(char *line, size_t length, const hash_algorithm *only,
                       digest_line *out) {
  char *split = find_last_separator(line, length);
  char *space = strrchr(line, ' ');
  if (split == nullptr || space == nullptr || space < split + 2 ||
      strlen(line) != length)
    return false;
  out->algorithm = find_algorithm(space + 1);
  if (out->algorithm == nullptr || (only && out->algorithm != only))
    return false;
  // The groups, each with the space after it, lie in [split + 2, space].
  out->length = 0;
  for (char *at = split + 2; at <= space;) {
    char *end = strchr(at, ' ');
    size_t digits = static_cast<size_t>(end - at);
    bool last = end == space;
    if (digits == 0 || digits % 2 != 0 || digits > 16 ||
        (!last && digits != 16) ||
        out->length + digits / 2 > out->algorithm->digest_size)
      return false;
    if (!read_hex(at, digits, out->digest + out->length))
      return false;
    out->length += static_cast<uint32_t>(digits / 2);
    at = end + 1;
  }
  if (out->length == 0)
    return false;
  *split = '\0';
  out->name = line;
  return true;
}

// The lines other tools write name an algorithm by a tag of their own,
// matched without regard to case.
struct algorithm_tag {
  const char *tag;
  const hash_algorithm *algorithm;
};

// sha256sum --tag, md5sum --tag, b2sum --tag.
const algorithm_tag bsd_tags[] = {
    {"MD5", &kestrel_md5},
    {"SHA1", &kestrel_sha1},
    {"SHA224", &kestrel_sha224},
    {"SHA256", &kestrel_sha256},
    {"SHA384", &kestrel_sha384},
    {"SHA512", &kestrel_sha512},
    {"RIPEMD160", &kestrel_ripemd160},
    {"BLAKE2b", &kestrel_blake2b512},
    {"BLAKE2s", &kestrel_blake2s256},
    {nullptr, nullptr},
};

// openssl dgst.
const algorithm_tag openssl_tags[] = {
    {"MD5", &kestrel_md5},
    {"SHA1", &kestrel_sha1},
    {"SHA2-224", &kestrel_sha224},
    {"SHA2-256", &kestrel_sha256},
    {"SHA2-384", &kestrel_sha384},
    {"SHA2-512", &kestrel_sha512},
    {"RIPEMD-160", &kestrel_ripemd160},
    {"BLAKE2B-512", &kestrel_blake2b512},
    {"BLAKE2S-256", &kestrel_blake2s256},
    {nullptr, nullptr},
};

// The algorithm whose tag is the `length` bytes at `tag`, or null.
const hash_algorithm *find_tag(const algorithm_tag *tags, const char *tag,
                               size_t length) {
  for (const algorithm_tag *t = tags; t->tag; t++)
    if (strlen(t->tag) == length && strncasecmp(t->tag, tag, length) == 0)
      return t->algorithm;
  return nullptr;
}

// Reads the whole digest of out->algorithm from the `count` hexadecimal
// digits at `hex`; false for any other count or a non-digit.
bool read_full_digest(const char *hex, size_t count, digest_line *out) {
  if (count != 2 * size_t{out->algorithm->digest_size})
    return false;
  if (!read_hex(hex, count, out->digest))
    return false;
  out->length = out->algorithm->digest_size;
  return true;
}

// The last occurrence of the `n` bytes of `pattern` in [from, end), or
// null.
char *find_last(char *from, char *end, const char *pattern, size_t n) {
  for (size_t i = static_cast<size_t>(end - from); i >= n; i--)
    if (memcmp(from + i - n, pattern, n) == 0)
      return from + i - n;
  return nullptr;
}

// "ALG (NAME) = HEX" or, with `openssl`, "ALG(NAME)= HEX": the tag runs to
// the first parenthesis, the name to the last ") = " (or ")= "). The name
// is cut off in place on success.
bool parse_tagged_line(char *line, size_t length, bool openssl,
                       const hash_algorithm *only, digest_line *out) {
  char *end = line + length;
  const char *open = openssl ? "(" : " (";
  char *tag_end = strstr(line, open);
  if (tag_end == nullptr)
    return false;
  char *name = tag_end + strlen(open);
  const char *close = openssl ? ")= " : ") = ";
  char *name_end = find_last(name, end, close, strlen(close));
  if (name_end == nullptr || name_end == name)
    return false;
  out->algorithm = find_tag(openssl ? openssl_tags : bsd_tags, line,
                            static_cast<size_t>(tag_end - line));
  if (out->algorithm == nullptr || (only && out->algorithm != only))
    return false;
  char *hex = name_end + strlen(close);
  if (!read_full_digest(hex, static_cast<size_t>(end - hex), out))
    return false;
  *name_end = '\0';
  out->name = name;
  return true;
}

// "HEX  NAME" or "HEX *NAME", as sha256sum and friends write them; the
// algorithm is `only`, which such a line needs.
bool parse_plain_line(char *line, size_t length, const hash_algorithm *only,
                      digest_line *out) {
  if (only == nullptr)
    return false;
  size_t digits = 0;
  while (digits < length && hex_value(line[digits]) >= 0)
    digits++;
  if (length - digits < 3 || line[digits] != ' ' ||
      (line[digits + 1] != ' ' && line[digits + 1] != '*'))
    return false;
  out->algorithm = only;
  if (!read_full_digest(line, digits, out))
    return false;
  out->name = line + digits + 2;
  return true;
}

// Undoes the escapes of a name that coreutils marks with a leading
// backslash, in place: "\\" for a backslash and "\n" for a line feed.
// False for any other escape.
bool unescape_name(char *name) {
  char *out = name;
  for (const char *in = name; *in; in++) {
    if (*in != '\\') {
      *out++ = *in;
      continue;
    }
    in++;
    if (*in == '\\')
      *out++ = '\\';
    else if (*in == 'n')
      *out++ = '\n';
    else
      return false;
  }
  *out = '\0';
  return true;
}

// A line as another tool writes it: the BSD tag style, openssl dgst's, or
// the plain "HEX  NAME"; each may begin with a backslash that marks an
// escaped name.
bool parse_other_line(char *line, size_t length, const hash_algorithm *only,
                      digest_line *out) {
  bool escaped = length > 0 && line[0] == '\\';
  char *text = line + escaped;
  size_t n = length - escaped;
  if (!parse_tagged_line(text, n, false, only, out) &&
      !parse_tagged_line(text, n, true, only, out) &&
      !parse_plain_line(text, n, only, out))
    return false;
  return !escaped || unescape_name(out->name);
}

// Checks one file against its line. Prints NAME: OK (unless quiet) or
// NAME: FAILED, with the reason on standard error when the file cannot be
// opened or read.
void check_file(const digest_line &line, bool quiet, check_counts *counts) {
  const char *name = line.name;
  FILE *f = fopen(name, "rb");
  if (f == nullptr) {
    werror("Cannot open `%s': %s\n", name, strerror(errno));
    printf("%s: FAILED\n", name);
    counts->unreadable++;
    return;
  }
  uint8_t digest[kestrel_max_digest_size];
  bool read = compute_digest(line.algorithm, line.length, f, digest);
  int saved = errno;
  fclose(f);
  if (!read) {
    werror("Reading `%s' failed: %s\n", name, strerror(saved));
    printf("%s: FAILED\n", name);
    counts->unreadable++;
    return;
  }
  if (memcmp(digest, line.digest, line.length) != 0) {
    printf("%s: FAILED\n", name);
    counts->mismatched++;
  } else if (!quiet) {
    printf("%s: OK\n", name);
  }
}

// Checks every line of one list; `list_name` names it in messages.
void check_list(FILE *list, const char *list_name, const hash_algorithm *only,
                bool quiet, check_counts *counts) {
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
    if (!parse_digest_line(text, length, only, &line) &&
        !parse_other_line(text, length, only, &line)) {
      werror("%s:%u: improperly formatted digest line\n", list_name, number);
      counts->malformed++;
      continue;
    }
    well_formed++;
    check_file(line, quiet, counts);
  }
  if (ferror(list)) {
    werror("Reading `%s' failed: %s\n", list_name, strerror(errno));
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
                bool quiet) {
  check_counts counts = {0, 0, 0, 0, 0, 0};
  if (first == argc)
    check_list(stdin, "standard input", only, quiet, &counts);
  for (int i = first; i < argc; i++) {
    FILE *list = fopen(argv[i], "r");
    if (list == nullptr) {
      werror("Cannot open `%s': %s\n", argv[i], strerror(errno));
      counts.lists++;
      continue;
    }
    check_list(list, argv[i], only, quiet, &counts);
    fclose(list);
  }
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

} // namespace

int main(int argc, char **argv) {
  const char *name = nullptr;
  int length = 0; // 0: the algorithm's digest size
  bool raw = false;
  bool check = false;
  bool quiet = false;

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
    const hash_algorithm *only = nullptr;
    if (name != nullptr && (only = find_algorithm(name)) == nullptr)
      die("Hash algorithm `%s' not supported or .\n"
          "Use kestrel-digest --list to list available algorithms.\n",
          name);
    return check_lists(optind, argc, argv, only, quiet);
  }
  if (quiet)
    die("The --quiet option is meaningful only with --check.\n");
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
