// The armour of key-recast's extended formats, read line by line.
#include "tools/key-recast/armour.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "cryptolib/kestrel.h"
#include "cryptolib/osprey.h"
#include "tools/misc.h"

namespace {

constexpr char ssh2_begin[] = "---- BEGIN SSH2 PUBLIC KEY ----";
constexpr char ssh2_end[] = "---- END SSH2 PUBLIC KEY ----";

// Whether the line, trailing white space aside, is `text`.
bool line_is(uint32_t length, const uint8_t *line, const char *text) {
  // Only the end is trimmed: leading blanks or a different case make the line no match.
  length = trim_line(length, line);
  return length == strlen(text) && memcmp(line, text, length) == 0;
}

} // namespace

pem_headers split_pem_headers(const uint8_t *text, uint32_t *body_start,
                              uint32_t *body_length,
                              pem_encryption *encryption) {
  static constexpr char proc_type[] = "Proc-Type:";
  static constexpr char dek_info[] = "DEK-Info:";
  // Both are offsets from text, so the DEK-Info position stored below counts from there too, not
  // from the body.
  uint32_t at = *body_start, end = at + *body_length;
  // The first line alone decides whether there are headers; a body that opens otherwise is left as
  // it was.
  if (end - at < sizeof proc_type - 1 ||
      memcmp(text + at, proc_type, sizeof proc_type - 1) != 0)
    return pem_headers::none;
  bool encrypted = false, dek = false;
  while (at < end) {
    const auto *lf =
        static_cast<const uint8_t *>(memchr(text + at, '\n', end - at));
    // A last line without a line feed ends at the body's end.
    uint32_t next = lf ? static_cast<uint32_t>(lf - text) + 1 : end;
    uint32_t length = trim_line(next - at, text + at);
    const uint8_t *line = text + at;
    if (length == 0) {
      // An empty line before both headers have been seen is an error, as is running out of lines
      // without one; both end at the message below.
      if (!encrypted || !dek)
        break;
      *body_length = end - next;
      *body_start = next;
      return pem_headers::encrypted;
    }
    // The value: after the colon and the blanks after it.
    auto value = [&](const char *name) -> uint32_t {
      uint32_t n = static_cast<uint32_t>(strlen(name));
      if (length < n || memcmp(line, name, n) != 0)
        return 0;
      while (n < length && (line[n] == ' ' || line[n] == '\t'))
        n++;
      // A match is never 0, as n is at least the name's length, so 0 can stand for another header.
      return n;
    };
    if (uint32_t v = value(proc_type)) {
      // For "Proc-Type: 4,ENCRYPTED" the trimmed length is 22 and v is 11, leaving exactly the 11
      // bytes compared.
      encrypted = length - v == 11 && memcmp(line + v, "4,ENCRYPTED", 11) == 0;
      if (!encrypted)
        break;
    } else if (uint32_t d = value(dek_info)) {
      dek = true;
      encryption->dek_start = at + d;
      encryption->dek_length = length - d;
    }
    at = next;
  }
  werror("Invalid PEM encryption header.\n");
  return pem_headers::invalid;
}

ssh_line_match match_ssh_line(uint8_t *line, uint32_t length, ssh_line *found) {
  length = trim_line(length, line);
  // The first fields: runs of bytes between runs of blanks; a quoted
  // string (with \" inside) keeps its blanks.
  constexpr int most = 4;
  // Four fields suffice for the longest form: marker, host patterns, key type, blob. What follows
  // is found later from the blob's end.
  uint32_t start[most], end[most];
  int fields = 0;
  auto blank = [](uint8_t c) { return c == ' ' || c == '\t'; };
  for (uint32_t at = 0; fields < most;) {
    while (at < length && blank(line[at]))
      at++;
    if (at == length)
      break;
    start[fields] = at;
    // A quote that is never closed runs the field to the end of the line.
    for (bool quoted = false; at < length && (quoted || !blank(line[at]));
         at++) {
      // Steps over the escaped byte, so that \" does not end the quoted part.
      if (line[at] == '\\' && quoted && at + 1 < length)
        at++;
      else if (line[at] == '"')
        quoted = !quoted;
    }
    end[fields++] = at;
  }
  // A comment line is none; the key type stands first, or after options
  // or host patterns, or after a marker and host patterns.
  if (fields > 0 && line[start[0]] == '#')
    return ssh_line_match::none;
  // In "@revoked host ssh-rsa AAAA" the type is field 2 and the blob field 3; without a marker the
  // type is field 0 or 1.
  int last = fields > 0 && line[start[0]] == '@' ? 2 : 1;
  for (int k = 0; k <= last && k + 1 < fields; k++) {
    uint32_t type = start[k], type_length = end[k] - start[k];
    uint32_t text = start[k + 1], text_length = end[k + 1] - text;
    // The blob's own type, from the first digits decoded apart: the line
    // is decoded in place only once it is a key.
    uint8_t head[72];
    uint32_t head_length = sizeof head;
    // 96 digits decode to at most 72 bytes, the size of head: room for the string's 4-byte length
    // and a type of up to 68 bytes.
    uint32_t digits = std::min<uint32_t>(text_length, 96);
    kestrel_base64_decode_ctx context;
    kestrel_base64_decode_init(&context);
    if (!kestrel_base64_decode_update(&context, &head_length, head, digits,
                                      line + text))
      continue;
    kestrel_cursor peek = kestrel_cursor_of(head_length, head), blob_type;
    if (!kestrel_cursor_take_string(&peek, &blob_type))
      continue;
    if (!kestrel_cursor_is(&blob_type, line + type, type_length)) {
      auto is_type = [](const uint8_t *name, uint32_t n) {
        for (const char *prefix : {"ssh-", "ecdsa-", "sk-"}) {
          size_t p = strlen(prefix);
          if (n > p && memcmp(name, prefix, p) == 0)
            return true;
        }
        return false;
      };
      // Both names must look like key types before the line is reported; otherwise the pair is
      // just options or patterns, and the next pair is tried.
      if (is_type(line + type, type_length) &&
          is_type(blob_type.data, blob_type.length))
        return ssh_line_match::mismatch;
      continue;
    }
    // Starts afresh, since the context has already taken the first digits. Decoding in place works
    // because 4 digits give at most 3 bytes, so output stays behind input.
    kestrel_base64_decode_init(&context);
    uint32_t blob_length = text_length;
    if (!kestrel_base64_decode_update(&context, &blob_length, line + text,
                                      text_length, line + text) ||
        !kestrel_base64_decode_final(&context))
      return ssh_line_match::none;
    uint32_t comment = end[k + 1];
    while (comment < length && blank(line[comment]))
      comment++;
    // This overwrites the blank between type and blob, so no field is damaged. It comes last
    // because the earlier comparisons and a line that is no key need the blank.
    line[type + type_length] = 0;
    *found = {type, type_length, text, blob_length, comment, length - comment};
    return ssh_line_match::key;
  }
  return ssh_line_match::none;
}

bool is_ssh2_begin(uint32_t length, const uint8_t *line) {
  return line_is(length, line, ssh2_begin);
}

void ssh2_block_init(ssh2_block *block) {
  block->headers = true;
  block->continued = false;
  block->in_comment = false;
  kestrel_buffer_init_realloc(&block->comment, nullptr, kestrel_xrealloc);
}

void ssh2_block_clear(ssh2_block *block) {
  kestrel_buffer_clear(&block->comment);
}

ssh2_line ssh2_block_line(ssh2_block *block, uint32_t length,
                          const uint8_t *line) {
  length = trim_line(length, line);
  // Tested before the header state, so the END line closes the block even after a trailing
  // backslash.
  if (line_is(length, line, ssh2_end))
    return ssh2_line::end;
  // A continuation line needs no colon. Once a body line has cleared headers, a later line with a
  // colon is body too.
  if (block->headers &&
      (block->continued || memchr(line, ':', length) != nullptr)) {
    bool continues = length > 0 && line[length - 1] == '\\';
    uint32_t value = 0;
    if (!block->continued) {
      // A new header: its tag, any case, before the colon.
      static constexpr char tag[] = "comment:";
      block->in_comment = length >= sizeof tag - 1 &&
                          strncasecmp(reinterpret_cast<const char *>(line), tag,
                                      sizeof tag - 1) == 0;
      value = sizeof tag - 1;
      while (block->in_comment && value < length && line[value] == ' ')
        value++;
      // A second Comment header replaces the first.
      if (block->in_comment)
        kestrel_buffer_reset(&block->comment);
    }
    // For "Comment: ab\" the length is 12 and value 9, so 12 - 9 - 1 = 2 bytes are kept. The
    // subtraction cannot wrap: the blanks skipped stop at the backslash. Continuation lines have
    // value 0 and are taken whole.
    if (block->in_comment &&
        !kestrel_buffer_append(&block->comment,
                               length - value - (continues ? 1 : 0),
                               line + value))
      die("Virtual memory exhausted.\n");
    // Kept for other headers too, so their continuation lines are not taken for base64.
    block->continued = continues;
    return ssh2_line::header;
  }
  block->headers = false;
  return ssh2_line::body;
}

bool ssh2_block_finish(ssh2_block *block, kestrel_buffer *buffer, uint32_t end,
                       pem_object *object) {
  const uint8_t *c = block->comment.contents;
  uint32_t n = block->comment.size;
  // A lone quote stays, while a pair with nothing between them gives an empty comment.
  if (n >= 2 && c[0] == '"' && c[n - 1] == '"') {
    c++;
    n -= 2;
  }
  *object = {KIND_SSH2, 0, 0, 0, end, end, n};
  // Cutting the buffer at end drops the END line, so the append puts the comment exactly at the
  // comment_start recorded above. The bytes come from the block's own storage, which growth of
  // this buffer leaves alone.
  buffer->size = end;
  return kestrel_buffer_append(buffer, n, c) != 0;
}

int read_ssh_line_object(kestrel_buffer *buffer, pem_object *object) {
  ssh_line found;
  // The line starts at the buffer's first byte, so the offsets in found serve as buffer offsets
  // unchanged. They are set only for a key.
  ssh_line_match match = match_ssh_line(buffer->contents, buffer->size, &found);
  if (match == ssh_line_match::mismatch)
    werror("Invalid OpenSSH public key.\n");
  if (match != ssh_line_match::key)
    return match == ssh_line_match::none ? 0 : -1;
  *object = {KIND_SSH_LINE,       found.type_start,  found.type_length,
             found.blob_start,    found.blob_length, found.comment_start,
             found.comment_length};
  return 1;
}
