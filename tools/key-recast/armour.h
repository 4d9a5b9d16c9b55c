// The armour of key-recast's extended formats, line by line and on bytes
// in memory: RFC 1421 encryption headers at the start of a PEM body,
// OpenSSH public key lines, and the lines of RFC 4716 blocks; with the
// white space that PEM armour trims, shared with the PEM matchers.
#pragma once

#include <array>
#include <cstdint>

#include "cryptolib/buffer.h"
#include "cryptolib/coding.h"
#include "tools/key-recast.h"

// Tab, line feed, vertical tab, form feed, carriage return and space: a
// flag for each byte value up to 32, from the white space the decoders
// skip.
constexpr std::array<uint8_t, 33> make_pem_ws() {
  std::array<uint8_t, 33> t{};
  for (unsigned c = 0; c < t.size(); c++)
    t[c] = kestrel_is_space(c) ? 1 : 0;
  return t;
}
constexpr std::array<uint8_t, 33> pem_ws = make_pem_ws();

// Takes trailing white space off a line's length.
inline uint32_t trim_line(uint32_t length, const uint8_t *line) {
  while (length > 0 && line[length - 1] < 33 && pem_ws[line[length - 1]])
    length--;
  return length;
}

// Where an encrypted PEM body's DEK-Info value lies.
struct pem_encryption {
  uint32_t dek_start;
  uint32_t dek_length;
};

enum class pem_headers : uint32_t {
  none,      // a body without RFC 1421 headers
  encrypted, // headers of an encrypted body, which starts after them
  invalid,   // bad headers, reported
};

// RFC 1421 headers at the start of the PEM body of *body_length bytes at
// text + *body_start: "Proc-Type: 4,ENCRYPTED", "DEK-Info: CIPHER,IV"
// (others are skipped, lines starting with white space continue a
// header), then an empty line. For `encrypted` the body is narrowed to
// what follows the empty line and `encryption` gets the DEK-Info value.
pem_headers split_pem_headers(const uint8_t *text, uint32_t *body_start,
                              uint32_t *body_length,
                              pem_encryption *encryption);

// Where an OpenSSH public key line's parts lie, from the line's start.
struct ssh_line {
  uint32_t type_start;
  uint32_t type_length; // the key type, a string once matched
  uint32_t blob_start;
  uint32_t blob_length; // after decoding
  uint32_t comment_start;
  uint32_t comment_length; // 0 for none
};

enum class ssh_line_match : uint32_t {
  none,     // not a key line: skipped
  key,      // a key line, its blob decoded in place
  mismatch, // a key type, and a blob of another type
};

// Whether the `length` bytes at `line`, trailing white space aside, are an
// OpenSSH public key line as sshd and ssh read them: a key type and the
// base64 of a blob that starts with a string equal to that type, then
// nothing or a comment (the rest of the line, as it stands); before the
// type, authorized_keys' options (quoted strings in them may hold spaces
// and commas), or known_hosts' host patterns, after an @cert-authority or
// @revoked marker or none. Fields are separated by runs of spaces and
// tabs. For a key, the blob is decoded in place and a zero byte ends the
// type; mismatch for a key type whose blob names another type.
ssh_line_match match_ssh_line(uint8_t *line, uint32_t length, ssh_line *found);

// Whether a line, trailing white space aside, begins an RFC 4716 block.
bool is_ssh2_begin(uint32_t length, const uint8_t *line);

// The lines of an RFC 4716 block after its BEGIN line: header lines (a
// tag, a colon and a value, continued on the next line after a trailing
// backslash) until the first line of base64, then base64 up to the END
// line. A Comment header's value is kept: its lines joined, one pair of
// enclosing double quotes taken off.
struct ssh2_block {
  bool headers;
  bool continued;
  bool in_comment; // the header being continued is the comment
  kestrel_buffer comment;
};

enum class ssh2_line : uint32_t { header, body, end };

void ssh2_block_init(ssh2_block *block);
void ssh2_block_clear(ssh2_block *block);
// What the next line of the block is, from its `length` bytes at `line`.
ssh2_line ssh2_block_line(ssh2_block *block, uint32_t length,
                          const uint8_t *line);
// Ends the block at its END line, which starts at `end` in the buffer:
// the object is the base64 before it, and the comment, its enclosing
// quotes off, goes in the END line's place. False when the buffer cannot
// grow.
bool ssh2_block_finish(ssh2_block *block, kestrel_buffer *buffer, uint32_t end,
                       pem_object *object);

// Whether the line in the buffer is an OpenSSH public key line
// (match_ssh_line): 1 with `object` telling where its parts lie, 0 for
// none, -1 for a key whose blob is of another type, reported.
int read_ssh_line_object(kestrel_buffer *buffer, pem_object *object);
