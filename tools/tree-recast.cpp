// tree-recast: reads S-expressions on standard input and writes them again
// in the syntax chosen on the command line, or writes a digest of each.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cryptolib/check.h"
#include "cryptolib/kestrel.h"
#include "tools/input.h"
#include "tools/layout.h"
#include "tools/misc.h"
#include "tools/output.h"
#include "tools/parse.h"
#include "tools/token-runs.h"
#include "tools/tree-recast.h"

namespace {

constexpr size_t stream_buffer_size = 1 << 16;

// Long-only options get values above 255, so what getopt_long returns for them cannot collide with
// a short option's letter or with '?'.
constexpr int opt_once = 300;
constexpr int opt_hash = 301;
constexpr int opt_lock = 302;
constexpr int opt_help = 303;

// With a null flag field, getopt_long returns the last field, so --syntax and -s reach the same
// case. An optional argument counts only when joined by "=": in "--hash sha256" the second word is
// left over as an operand, and parse_options dies on it.
constexpr option long_options[] = {
    {"help", no_argument, nullptr, opt_help},
    {"version", no_argument, nullptr, 'V'},
    {"once", no_argument, nullptr, opt_once},
    {"syntax", required_argument, nullptr, 's'},
    {"hash", optional_argument, nullptr, opt_hash},
    {"raw-hash", optional_argument, nullptr, opt_hash},
    {"width", required_argument, nullptr, 'w'},
    {"lock", no_argument, nullptr, opt_lock},
    {nullptr, 0, nullptr, 0},
};

// The closing null ends the loops over this table, in print_usage and parse_options.
const hash_algorithm *const hash_choices[] = {
    &kestrel_md5,
    &kestrel_sha1,
    &kestrel_sha256,
    nullptr,
};

bool match_argument(const char *given, const char *name) {
  return strcmp(given, name) == 0;
}

void print_usage() {
  fputs("Usage: tree-recast [OPTION...]\n"
        "  Conversion:     tree-recast [OPTION...] <INPUT-SEXP\n"
        "  Fingerprinting: tree-recast --hash=HASH <INPUT-SEXP\n"
        "\n"
        "Reads an s-expression on stdin, and outputs the same\n"
        "sexp on stdout, possibly with a different syntax.\n"
        "\n"
        "       --hash[=ALGORITHM]   Outputs only the hash of the expression.\n"
        "                            Available hash algorithms:\n"
        "                            ",
        stdout);
  for (const hash_algorithm *const *h = hash_choices; *h != nullptr; h++) {
    if (h != hash_choices)
      fputs(", ", stdout);
    fputs((*h)->name, stdout);
  }
  fputs(
      " (default is sha1).\n"
      "   -s, --syntax=SYNTAX      The syntax used for the output. Available\n"
      "                            variants: advanced, hex, transport, "
      "canonical\n"
      "       --once               Process only the first s-expression.\n"
      "   -w, --width=WIDTH        Linewidth for base64 encoded data.\n"
      "                            Zero means no limit.\n"
      "       --lock               Lock output file.\n"
      "       --raw-hash           Alias for --hash, for compatibility\n"
      "                            with plover-1.x.\n"
      "\n"
      "Report bugs to <kestrel-bugs@example.org>.\n",
      stdout);
}

// Parses a width: a whole strtol number of base 0 that fits a
// non-negative signed 32-bit integer.
bool parse_width(const char *text, uint32_t *width) {
  // For an empty string strtol gives 0 and leaves `end` on the terminator, so the test below would
  // let it through as width zero, no limit.
  if (*text == '\0')
    return false;
  char *end;
  // strtol sets errno on overflow but does not clear it on success; a stale ERANGE would reject a
  // good width.
  errno = 0;
  // Base 0 reads the prefix: "72", "0x48" and "0110" all give 72.
  long value = strtol(text, &end, 0);
  // "72x" stops at the x and fails, as does text without digits, where `end` stays at its start.
  // `*width` keeps its old value on failure.
  if (*end != '\0' || errno == ERANGE || value < 0 || value > INT32_MAX)
    return false;
  *width = static_cast<uint32_t>(value);
  return true;
}

} // namespace

void parse_options(conversion_options *options, int argc, char **argv) {
  options->syntax = SEXP_SYNTAX_ADVANCED;
  options->prefer_hex = 0;
  options->once = 0;
  options->lock = 0;
  options->width = 72;
  options->hash = nullptr;

  for (;;) {
    int c = getopt_long(argc, argv, "Vs:w:", long_options, nullptr);
    switch (c) {
    case -1:
      if (optind != argc)
        die("tree-recast: Command line takes no arguments, only options.\n");
      return;
    case 'V':
      fputs("tree-recast (kestrel 2.7)\n", stdout);
      flush_stdout_or_die();
      exit(EXIT_SUCCESS);
    case 's':
      if (options->hash)
        werror("tree-recast: Combining --hash and -s usually makes no "
               "sense.\n");
      if (match_argument(optarg, "advanced")) {
        options->syntax = SEXP_SYNTAX_ADVANCED;
      } else if (match_argument(optarg, "transport")) {
        options->syntax = SEXP_SYNTAX_TRANSPORT;
      } else if (match_argument(optarg, "canonical")) {
        options->syntax = SEXP_SYNTAX_CANONICAL;
      } else if (match_argument(optarg, "hex")) {
        // Hex is no syntax of its own for the walk: it is the advanced one plus a flag that
        // conversion_init hands to the output.
        options->syntax = SEXP_SYNTAX_ADVANCED;
        options->prefer_hex = 1;
      } else {
        die("Available syntax variants: advanced, transport, canonical\n");
      }
      break;
    case 'w':
      if (!parse_width(optarg, &options->width))
        die("tree-recast: Invalid width `%s'.\n", optarg);
      break;
    case opt_once:
      options->once = 1;
      break;
    case opt_hash:
      // The digest is taken over canonical text, so white space or the string form chosen in the
      // input does not change it. hash_ahead relies on this too, since it feeds input bytes
      // unchanged.
      options->syntax = SEXP_SYNTAX_CANONICAL;
      if (!optarg) {
        options->hash = &kestrel_sha1;
        break;
      }
      // Cleared first, so that in "--hash=md5 --hash=foo" the earlier choice does not hide the
      // unknown name from the test after the loop.
      options->hash = nullptr;
      for (const hash_algorithm *const *h = hash_choices; *h != nullptr; h++)
        if (match_argument(optarg, (*h)->name)) {
          options->hash = *h;
          break;
        }
      if (!options->hash)
        // "tree_recast:", with an underscore, as stored scripts and the tests
        // match it.
        die("tree_recast: Unknown hash algorithm `%s'\n", optarg);
      break;
    case opt_lock:
      options->lock = 1;
      break;
    case opt_help:
      print_usage();
      flush_stdout_or_die();
      exit(EXIT_SUCCESS);
    default:
      // getopt_long has reported the option.
      exit(EXIT_FAILURE);
    }
  }
}

namespace {

// Waits for an exclusive record lock on the whole file behind standard
// output; the lock lasts until the process ends.
bool lock_output() {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // Length zero reaches to the end of the file however far it grows, so output appended later is
  // covered as well.
  lock.l_len = 0;
  // Blocks until the lock is granted. A record lock belongs to the process, and closing any
  // descriptor of the same file drops it. On failure errno is left for main's message.
  return fcntl(STDOUT_FILENO, F_SETLKW, &lock) != -1;
}

} // namespace

void sexp_translate_item(sexp_parser *parser, sexp_compound_token *token,
                         sexp_output *output, sexp_syntax mode,
                         uint32_t indent) {
  // The braces stay outside the coding, and the item goes through once more as canonical, so
  // nested items do not come back to this branch. The list (a) is (1:a) in canonical form and
  // comes out as {KDE6YSk=}.
  if (mode == SEXP_SYNTAX_TRANSPORT) {
    sexp_put_char(output, '{');
    sexp_put_code_start(output, &kestrel_base64);
    sexp_translate_item(parser, token, output, SEXP_SYNTAX_CANONICAL, 0);
    sexp_put_code_end(output);
    sexp_put_char(output, '}');
    return;
  }
  switch (token->type) {
  case SEXP_TOKEN_STRING:
    sexp_put_string(output, mode, &token->string);
    return;
  case SEXP_TOKEN_DISPLAY:
    sexp_put_char(output, '[');
    sexp_put_string(output, mode, &token->display);
    sexp_put_char(output, ']');
    sexp_put_string(output, mode, &token->string);
    return;
  case SEXP_TOKEN_COMMENT:
    // Comments are dropped in the other syntaxes. Here a line break has to follow, since a comment
    // runs to the end of its line and would swallow the next item.
    if (mode == SEXP_SYNTAX_ADVANCED) {
      sexp_put_data(output, token->string.size, token->string.contents);
      sexp_put_soft_newline(output, indent);
    }
    return;
  case SEXP_TOKEN_OPEN:
    break;
  default:
    KESTREL_CHECK(!"the parser hands the walk no other item");
  }

  sexp_put_char(output, '(');
  uint32_t count = 0;
  for (;;) {
    // Runs are tried before each parse: they consume whole items and leave the current character
    // on whatever they refuse, which sexp_parse then reads. `token->string` can serve as scratch
    // because the item it held is already written.
    if (mode == SEXP_SYNTAX_CANONICAL)
      sexp_translate_ahead(parser, output, &token->string);
    else if (mode == SEXP_SYNTAX_ADVANCED)
      sexp_translate_ahead_advanced(parser, output, &count, &indent);
    sexp_parse(parser, token);
    if (token->type == SEXP_TOKEN_CLOSE)
      break;
    if (mode == SEXP_SYNTAX_ADVANCED) {
      // A comment in first place sets the column for the rest of the list: with "(" written at
      // column 0, `indent` becomes 1. Counted here and again below, it leaves `count` at 2.
      if (count == 0 && token->type == SEXP_TOKEN_COMMENT) {
        indent = output->pos;
        count++;
      } else {
        sexp_space_item(output, count, &indent);
      }
    }
    // The one token record is shared by all levels. After a nested list it holds that list's
    // close, which is not mistaken for this list's because the loop parses again before testing.
    sexp_translate_item(parser, token, output, mode, indent);
    count++;
  }
  sexp_put_char(output, ')');
}

namespace {

// With --hash, the expressions ahead that are canonical text read ahead,
// each hashed where it lies.
void hash_ahead(sexp_parser *parser, sexp_output *output) {
  sexp_canonical_text run;
  // One element at a time, because a longer run could span several expressions and merge them into
  // one digest.
  while (sexp_parse_canonical_element(parser, &run)) {
    // The current character has already left the stream's buffer, so it is hashed apart from the
    // rest: "1:a" arrives as '1' and the two bytes ":a".
    sexp_put_char(output, run.first);
    sexp_put_data(output, run.rest_length, run.rest);
    sexp_put_digest(output);
    sexp_put_newline(output, 0);
  }
}

} // namespace

void convert_expressions(const conversion_options *options, sexp_parser *parser,
                         sexp_compound_token *token, sexp_output *output) {
  // Whole expressions go on as runs where nothing comes between them.
  bool runs = options->syntax == SEXP_SYNTAX_CANONICAL && !options->hash &&
              !options->once;
  // hash_ahead goes on for as long as it finds expressions, which would overrun --once.
  bool hash_runs = options->hash && !options->once;
  if (runs)
    sexp_translate_ahead(parser, output, &token->string);
  if (hash_runs)
    hash_ahead(parser, output);
  sexp_parse(parser, token);
  if (token->type == SEXP_TOKEN_END && options->once)
    die("tree-recast: No input expression.\n");
  while (token->type != SEXP_TOKEN_END) {
    sexp_translate_item(parser, token, output, options->syntax, 0);
    // Canonical expressions delimit themselves and go out back to back; digests and the other
    // syntaxes get a line end.
    if (options->hash) {
      sexp_put_digest(output);
      sexp_put_newline(output, 0);
    } else if (options->syntax != SEXP_SYNTAX_CANONICAL) {
      sexp_put_newline(output, 0);
    }
    // The item after the expression is read even with --once, so that a
    // fault right behind it is still reported.
    if (runs)
      sexp_translate_ahead(parser, output, &token->string);
    if (hash_runs)
      hash_ahead(parser, output);
    sexp_parse(parser, token);
    if (options->once)
      break;
  }
}

void conversion_init(conversion *c, const conversion_options *options, FILE *in,
                     FILE *out) {
  sexp_input_init(&c->input, in);
  // The input is parsed as advanced whatever syntax is written. The parser keeps a pointer to
  // `c->input`, so the record must not be moved or copied once set up.
  sexp_parse_init(&c->parser, &c->input, SEXP_SYNTAX_ADVANCED);
  sexp_compound_token_init(&c->token);
  sexp_output_init(&c->output, out, options->width, options->prefer_hex);
  // Null lets conversion_clear call free unconditionally.
  c->hash_context = nullptr;
  if (options->hash) {
    c->hash_context = xalloc(options->hash->context_size);
    sexp_output_hash_init(&c->output, options->hash, c->hash_context);
  }
}

// The streams stay open; they belong to the caller. In hashing mode the output must not be used
// afterwards, as its context is gone.
void conversion_clear(conversion *c) {
  sexp_compound_token_clear(&c->token);
  free(c->hash_context);
}

int main(int argc, char **argv) {
  conversion_options options;
  conversion conversion;

  parse_options(&options, argc, argv);
  // The streams are used by this thread alone, a byte at a time, through
  // buffers of their own: with a null buffer the C library would ignore
  // the size. A terminal keeps its line buffering.
  static char input_buffer[stream_buffer_size];
  // Static, because stdout still refers to its buffer when the C library closes the streams after
  // main returns.
  static char output_buffer[stream_buffer_size];
  setvbuf(stdin, input_buffer, _IOFBF, sizeof input_buffer);
  if (!isatty(STDOUT_FILENO))
    setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);

  conversion_init(&conversion, &options, stdin, stdout);
  // Locked before anything is read or written, so a process that waits here has not touched the
  // output yet.
  if (options.lock && !lock_output())
    die("Locking output file failed: %s\n", strerror(errno));
  // The parser and the run scans start from the current character, so one must be loaded before
  // convert_expressions.
  sexp_get_char(&conversion.input);
  convert_expressions(&options, &conversion.parser, &conversion.token,
                      &conversion.output);

  conversion_clear(&conversion);
  // fflush reports only on what is still buffered; ferror also catches a write that failed
  // earlier, which would otherwise end in a successful exit status.
  if (fflush(stdout) != 0 || ferror(stdout))
    die("Final fflush failed: %s.\n", strerror(errno));
  return EXIT_SUCCESS;
}
