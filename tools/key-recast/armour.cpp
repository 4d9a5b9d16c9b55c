// The armour of key-recast's extended formats, read line by line.
#include "tools/key-recast/armour.h"

#include <cstring>

#include "cryptolib/kestrel.h"
#include "cryptolib/osprey.h"
#include "tools/misc.h"

namespace {

constexpr char ssh2_begin[] = "---- BEGIN SSH2 PUBLIC KEY ----";
constexpr char ssh2_end[] = "---- END SSH2 PUBLIC KEY ----";

// Whether the line, trailing white space aside, is `text`.
bool line_is(uint32_t length, const uint8_t *line, const char *text) {
  length = trim_line(length, line);
  return length == strlen(text) && memcmp(line, text, length) == 0;
}

} // namespace

pem_headers split_pem_headers(const uint8_t *text, uint32_t *body_start,
                              uint32_t *body_length,
                              pem_encryption *encryption) {
  static constexpr char proc_type[] = "Proc-Type:";
  static constexpr char dek_info[] = "DEK-Info:";
  uint32_t at = *body_start, end = at + *body_length;
  if (end - at < sizeof proc_type - 1 ||
      memcmp(text + at, proc_type, sizeof proc_type - 1) != 0)
    return pem_headers::none;
  bool encrypted = false, dek = false;
  while (at < end) {
    const auto *lf =
        static_cast<const uint8_t *>(memchr(text + at, '\n', end - at));
    uint32_t next = lf ? static_cast<uint32_t>(lf - text) + 1 : end;
    uint32_t length = trim_line(next - at, text + at);
    const uint8_t *line = text + at;
    if (length == 0) {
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
      return n;
    };
    if (uint32_t v = value(proc_type)) {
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

bool match_ssh_line(uint8_t *line, uint32_t length, ssh_line *found) {
  length = trim_line(length, line);
  if (length == 0)
    return false;
  const auto *space = static_cast<const uint8_t *>(memchr(line, ' ', length));
  if (space == nullptr || space == line)
    return false;
  auto word = static_cast<uint32_t>(space - line);
  uint32_t start = word + 1, end = start;
  while (end < length && line[end] != ' ')
    end++;
  kestrel_base64_decode_ctx context;
  kestrel_base64_decode_init(&context);
  uint32_t blob_length = end - start;
  if (end == start ||
      !kestrel_base64_decode_update(&context, &blob_length, line + start,
                                    end - start, line + start) ||
      !kestrel_base64_decode_final(&context))
    return false;
  kestrel_cursor blob = kestrel_cursor_of(blob_length, line + start), type;
  if (!kestrel_cursor_take_string(&blob, &type) ||
      !kestrel_cursor_is(&type, line, word))
    return false;
  line[word] = 0;
  *found = {word, start, blob_length};
  return true;
}

bool is_ssh2_begin(uint32_t length, const uint8_t *line) {
  return line_is(length, line, ssh2_begin);
}

void ssh2_block_init(ssh2_block *block) {
  block->headers = true;
  block->continued = false;
}

ssh2_line ssh2_block_line(ssh2_block *block, uint32_t length,
                          const uint8_t *line) {
  length = trim_line(length, line);
  if (line_is(length, line, ssh2_end))
    return ssh2_line::end;
  if (block->headers &&
      (block->continued || memchr(line, ':', length) != nullptr)) {
    block->continued = length > 0 && line[length - 1] == '\\';
    return ssh2_line::header;
  }
  block->headers = false;
  return ssh2_line::body;
}
