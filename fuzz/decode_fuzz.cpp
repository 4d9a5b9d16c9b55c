// Fuzz target for the base64 and base16 decoders. The first byte picks the
// coding; the rest is the coded text. Decoding one character at a time and
// decoding the whole text in place must agree, and what decodes must
// encode and decode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cryptolib/check.h"
#include "cryptolib/kestrel.h"
#include "fuzz/fuzz_target.h"

namespace {

// On a failed decode, bytes still holds what came out before the failure, and the target compares
// that too.
struct result {
  bool ok;
  std::vector<uint8_t> bytes;
};

result decode_bytewise(const kestrel_coding &coding, const uint8_t *text,
                       size_t length) {
  std::vector<uint8_t> context(coding.decode_context_size);
  coding.decode_init(context.data());
  result r{true, {}};
  for (size_t i = 0; i < length; i++) {
    uint8_t c = text[i];
    // Goes in as the room at the destination and comes back as the number of bytes written, so it
    // is set anew for each character.
    uint32_t count = 1;
    if (!coding.decode_update(context.data(), &count, &c, 1, &c))
      return {false, r.bytes};
    // A base64 character carries six bits, so four characters give three bytes and some calls
    // yield none.
    KESTREL_CHECK(count <= 1);
    r.bytes.insert(r.bytes.end(), &c, &c + count);
  }
  r.ok = coding.decode_final(context.data()) != 0;
  return r;
}

result decode_whole_in_place(const kestrel_coding &coding, const uint8_t *text,
                             size_t length) {
  std::vector<uint8_t> context(coding.decode_context_size);
  std::vector<uint8_t> buffer(text, text + length);
  coding.decode_init(context.data());
  auto count = static_cast<uint32_t>(length);
  // Source and destination are the same buffer, so a decoder that wrote ahead of its reading would
  // spoil text still to come.
  bool ok = coding.decode_update(context.data(), &count, buffer.data(), count,
                                 buffer.data()) != 0;
  KESTREL_CHECK(count <= length);
  buffer.resize(count);
  // A failed update skips decode_final, just as the early return in decode_bytewise does.
  return {ok && coding.decode_final(context.data()) != 0, buffer};
}

std::vector<uint8_t> encode(const kestrel_coding &coding,
                            const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> context(coding.encode_context_size);
  coding.encode_init(context.data());
  // Base16 needs two characters a byte; padded base64 needs the extra three for short input: one
  // byte becomes 4 characters, with room for 5.
  std::vector<uint8_t> text(2 * bytes.size() + 3);
  uint32_t done =
      coding.encode_update(context.data(), text.data(),
                           static_cast<uint32_t>(bytes.size()), bytes.data());
  done += coding.encode_final(context.data(), text.data() + done);
  text.resize(done);
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The first byte must exist to pick the coding, and the cap of 1048576 bytes keeps the casts to
  // uint32_t lossless.
  if (size == 0 || size > 1 << 20)
    return 0;
  const kestrel_coding &coding = data[0] & 1 ? kestrel_base16 : kestrel_base64;
  result one = decode_bytewise(coding, data + 1, size - 1);
  result whole = decode_whole_in_place(coding, data + 1, size - 1);
  KESTREL_CHECK(one.ok == whole.ok);
  KESTREL_CHECK(one.bytes == whole.bytes);
  if (one.ok) {
    std::vector<uint8_t> text = encode(coding, one.bytes);
    // Only bytes are compared, not the new text with the input, since different texts can stand
    // for the same bytes.
    result again = decode_bytewise(coding, text.data(), text.size());
    KESTREL_CHECK(again.ok && again.bytes == one.bytes);
  }
  return 0;
}
