// The lines of the digest lists that kestrel-digest --check reads: its own
// lines and those of sha256sum and friends (plain and --tag) and of
// openssl dgst, split up in place. Pure functions: they read the line and
// the algorithm descriptors, nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cryptolib/kestrel.h"

// One digest line split up: the file's name, the digest's bytes and the
// algorithm.
struct digest_line {
  char *name; // in the line's own storage
  uint8_t digest[kestrel_max_digest_size];
  uint32_t length;
  const hash_algorithm *algorithm;
};

// Splits a line (without its line feed, zero-terminated) as kestrel-digest
// prints it for a named file: NAME, ": ", groups of 16 hexadecimal digits
// and a last group of 2 to 16, each followed by one space, then the
// algorithm's name. The name is what stands before the last ": ", so it
// may hold ": " itself; it is cut off in place. False for any other
// shape, an unknown algorithm, one other than `only` when that is given,
// or more digest bytes than the algorithm has. `find` names the
// algorithms.
bool parse_digest_line(char *line, size_t length,
                       const hash_algorithm *(*find)(const char *),
                       const hash_algorithm *only, digest_line *out);

// A line as another tool writes it: the BSD tag style, openssl dgst's, or
// the plain "HEX  NAME"; each may begin with a backslash that marks an
// escaped name.
bool parse_other_line(char *line, size_t length, const hash_algorithm *only,
                      digest_line *out);

// The tag a --tag line names the algorithm by: coreutils' for the
// algorithms its tools offer (MD5, SHA1, SHA224, SHA256, SHA384, SHA512,
// BLAKE2b, BLAKE2b-256, BLAKE2b-384), the BSD tools' for the others
// (RMD160, BLAKE2s-256). parse_other_line reads each back.
const char *digest_tag(const hash_algorithm *algorithm);
