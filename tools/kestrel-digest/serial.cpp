// kestrel-digest's serial run: the algorithms, one stream, one named file.
#include "tools/kestrel-digest/serial.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/kestrel-digest/digest-lines.h"
#include "tools/misc.h"

namespace {

// Feeds the whole stream into an initialised context. False on a read
// error, whose bytes are not hashed.
bool hash_file(const hash_algorithm *algorithm, void *context, FILE *stream) {
  uint8_t buffer[digest_read_size];
  for (;;) {
    // An error is looked for before the update, and the end of the stream after it, so that the
    // short last block is still hashed.
    size_t n = fread(buffer, 1, sizeof buffer, stream);
    if (ferror(stream))
      return false;
    algorithm->update(context, static_cast<uint32_t>(n), buffer);
    if (feof(stream))
      return true;
  }
}

} // namespace

const hash_algorithm *find_algorithm(const char *name) {
  // The table ends with a null pointer, and names must match exactly, case included.
  for (const hash_algorithm *const *a = kestrel_hashes; *a != nullptr; a++)
    if (strcmp((*a)->name, name) == 0)
      return *a;
  return nullptr;
}

const hash_algorithm *find_supported_algorithm(const char *name) {
  const hash_algorithm *algorithm = find_algorithm(name);
  // "not supported or ." stands so on purpose: stored scripts and the
  // tests match the message as it is.
  if (algorithm == nullptr)
    die("Hash algorithm `%s' not supported or .\n"
        "Use kestrel-digest --list to list available algorithms.\n",
        name);
  return algorithm;
}

// The context is discarded, so what lasts is only what init() does outside it. Just the latest
// algorithm is remembered: A, B, A runs init() three times. The static pointer has no lock, so
// calls must not overlap between threads.
void prepare_algorithm(const hash_algorithm *algorithm) {
  static const hash_algorithm *prepared = nullptr;
  if (algorithm == prepared)
    return;
  void *context = xalloc(algorithm->context_size);
  algorithm->init(context);
  free(context);
  prepared = algorithm;
}

// `length` must not exceed kestrel_max_digest_size, or the hex text overruns its buffer.
void print_digest(const hash_algorithm *algorithm, uint32_t length,
                  const print_options *print, const uint8_t *digest,
                  const char *name) {
  if (print->style == digest_style::groups && print->raw) {
    fwrite(digest, 1, length, stdout);
    return;
  }
  uint8_t text[2 * kestrel_max_digest_size + 1];
  if (print->style == digest_style::groups) {
    uint32_t i = 0;
    // The comparison is strict so that the last group is left for the line with the algorithm's
    // name: 32 bytes print three groups here and the fourth below, 20 bytes print two and then a
    // group of 4.
    for (; length - i > 8; i += 8) {
      kestrel_base16_encode_update(text, 8, digest + i);
      text[16] = 0;
      printf("%s ", reinterpret_cast<char *>(text));
    }
    kestrel_base16_encode_update(text, length - i, digest + i);
    text[2 * (length - i)] = 0;
    printf("%s %s\n", reinterpret_cast<char *>(text), algorithm->name);
    return;
  }
  kestrel_base16_encode_update(text, length, digest);
  text[2 * length] = 0;
  const char *hex = reinterpret_cast<char *>(text);
  // A leading backslash marks a line whose name is escaped. Lines ended by NUL need none, as a
  // line feed in a name cannot be mistaken for their end.
  bool escaped = !print->zero && name_needs_escape(name);
  if (escaped)
    putchar('\\');
  if (print->style == digest_style::untagged)
    printf("%s  ", hex);
  else
    printf("%s (", digest_tag(algorithm));
  print_name_escaped(name, escaped);
  if (print->style == digest_style::tag)
    printf(") = %s", hex);
  putchar(print->zero ? '\0' : '\n');
}

bool name_needs_escape(const char *name) {
  return strpbrk(name, "\\\n\r") != nullptr;
}

// Writes the name only; the backslash that starts the line is print_digest()'s. The caller decides
// on `escaped` once, so that the mark and the name agree.
void print_name_escaped(const char *name, bool escaped) {
  if (!escaped) {
    fputs(name, stdout);
    return;
  }
  for (const char *c = name; *c; c++) {
    if (*c == '\\')
      fputs("\\\\", stdout);
    else if (*c == '\n')
      fputs("\\n", stdout);
    else if (*c == '\r')
      fputs("\\r", stdout);
    else
      putchar(*c);
  }
}

void print_name(const print_options *print, const char *name) {
  if (print->style == digest_style::groups)
    printf("%s: ", name);
}

bool digest_file(const hash_algorithm *algorithm, uint32_t length,
                 const print_options *print, FILE *stream, const char *name) {
  void *context = xalloc(algorithm->context_size);
  auto *digest = static_cast<uint8_t *>(xalloc(length));
  algorithm->init(context);
  bool read = hash_file(algorithm, context, stream);
  // Printing and free() may change errno, so the value left by the read is kept aside and put back
  // for the caller.
  int saved = errno;
  if (read) {
    algorithm->digest(context, length, digest);
    print_digest(algorithm, length, print, digest, name);
  }
  free(digest);
  free(context);
  errno = saved;
  return read;
}

file_outcome print_named_file(const char *name, const hash_algorithm *algorithm,
                              uint32_t length, const print_options *print,
                              int *error) {
  FILE *f = fopen(name, "rb");
  if (f == nullptr) {
    *error = errno;
    return file_outcome::cannot_open;
  }
  // In the groups style the name goes out before the file is read, so it has been printed even
  // when the read then fails.
  print_name(print, name);
  bool read = digest_file(algorithm, length, print, f, name);
  *error = errno;
  // Closed only after errno is copied, since fclose() may overwrite it. After a successful read
  // `error` holds nothing of use.
  fclose(f);
  return read ? file_outcome::digested : file_outcome::cannot_read;
}

// Relies on die() not returning, or a failed open would be reported as a failed read too. Each
// outcome but cannot_open gets the second message, so call it only for a failure.
void die_of_file(const char *name, file_outcome outcome, int error) {
  if (outcome == file_outcome::cannot_open)
    die("Cannot open `%s': %s\n", name, strerror(error));
  die("Reading `%s' failed: %s\n", name, strerror(error));
}

void digest_walked_file(const char *name, file_outcome failure, int error,
                        const hash_algorithm *algorithm, uint32_t length,
                        const print_options *print) {
  // On entry `digested` means that the walk had no failure to report, not that the file has been
  // hashed; the variable then takes the real outcome.
  if (failure == file_outcome::digested)
    failure = print_named_file(name, algorithm, length, print, &error);
  if (failure != file_outcome::digested)
    die_of_file(name, failure, error);
}

void digest_files_in_turn(file_walk &files, const hash_algorithm *algorithm,
                          uint32_t length, const print_options *print) {
  const char *name;
  file_outcome failure;
  int error;
  // The first failure ends the run through die_of_file(), after the results of the files before it
  // have been printed.
  while (files.next(&name, &failure, &error))
    digest_walked_file(name, failure, error, algorithm, length, print);
}
