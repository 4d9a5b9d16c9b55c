// kestrel-digest's serial run: the algorithms by name, a stream or a named
// file digested and printed as every run prints it, and the message of a
// named file that failed. The -j scheduler and the --check driver print
// through it too, so that whatever the workers do, the output is the
// serial run's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cryptolib/kestrel.h"
#include "tools/kestrel-digest/file-walk.h"
#include "tools/kestrel-digest/named-file.h"

// How digests are printed: kestrel-digest's own lines (NAME: groups of
// hexadecimal digits and the algorithm's name, or the raw bytes), or the
// lists coreutils' tools write: HEX  NAME (--untagged) or TAG (NAME) = HEX
// (--tag), a name with a backslash, a line feed or a carriage return
// escaped as they escape it, or with `zero` ended by a NUL, unescaped.
enum class digest_style : uint32_t { groups, untagged, tag };
struct print_options {
  digest_style style;
  bool raw;  // with groups: the digest's bytes alone
  bool zero; // with untagged and tag
};

// The descriptor whose name is exactly `name`, or null.
const hash_algorithm *find_algorithm(const char *name);

// The descriptor named by -a; an unknown name ends the run.
const hash_algorithm *find_supported_algorithm(const char *name);

// Sets up one context of the algorithm before the run opens a file for it.
// An algorithm may load its library the first time (BLAKE2's does): that
// needs descriptors of its own, which an open file would take from a run
// under a low limit, and a failure would come after the file's name was
// printed. Only the main thread calls it.
void prepare_algorithm(const hash_algorithm *algorithm);

// Prints a digest: raw bytes, or groups of 16 hexadecimal digits and the
// algorithm's name (the name of the file before them is the caller's to
// print, see print_name); or the whole line of the other styles, for the
// file `name` ("-" for standard input).
void print_digest(const hash_algorithm *algorithm, uint32_t length,
                  const print_options *print, const uint8_t *digest,
                  const char *name);

// Whether a name must be escaped as coreutils escapes it (it holds a
// backslash, a line feed or a carriage return), and the name printed so
// escaped (a doubled backslash, \n, \r) when `escaped`, else as it stands; the
// leading backslash that marks such a line is the caller's.
bool name_needs_escape(const char *name);
void print_name_escaped(const char *name, bool escaped);

// Prints what the groups style prints before a file's digest is known,
// "NAME: "; nothing in the other styles, which print a line only for a
// file that was read.
void print_name(const print_options *print, const char *name);

// Hashes one stream and prints its digest, as the file `name`. False,
// with errno from the failed read and nothing printed, when reading failed.
bool digest_file(const hash_algorithm *algorithm, uint32_t length,
                 const print_options *print, FILE *stream, const char *name);

// Opens, digests and prints one named file as the serial run does, through
// stdio: the outcome, with errno of the step that failed in `error`.
file_outcome print_named_file(const char *name, const hash_algorithm *algorithm,
                              uint32_t length, const print_options *print,
                              int *error);

// The serial run's message for a named file that failed, and the end of
// the run.
[[noreturn]] void die_of_file(const char *name, file_outcome outcome,
                              int error);

// Digests and prints one file the walk gave, or ends the run with its
// message: the walk's own failure, or the file's.
void digest_walked_file(const char *name, file_outcome failure, int error,
                        const hash_algorithm *algorithm, uint32_t length,
                        const print_options *print);

// Digests the walk's files one by one, printing each, or ends the run at
// the first that fails.
void digest_files_in_turn(file_walk &files, const hash_algorithm *algorithm,
                          uint32_t length, const print_options *print);
