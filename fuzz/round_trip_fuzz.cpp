// Fuzz target for the converter's round trips. Whatever the first
// expression of an input converts to in the canonical syntax must convert
// back to the same bytes from the advanced, hex and transport syntaxes at
// any width, and its --hash line must be the digest of those bytes. The
// first byte chooses the width and the hash; the rest is the input. The
// input's first conversion and its hash run with the streams that the
// last byte chooses, and the rest fully buffered, so every buffering mode
// must give the bytes of the fully buffered one, and base64 and base16
// coded without the processor's vector instructions those coded with them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cryptolib/check.h"
#include "cryptolib/kestrel.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr const char *widths[8] = {"72", "0", "1", "2", "3", "5", "16", "64"};

struct hash_choice {
  const char *option;
  const hash_algorithm *hash;
};
constexpr hash_choice hashes[3] = {{"--hash=md5", &kestrel_md5},
                                   {"--hash=sha1", &kestrel_sha1},
                                   {"--hash=sha256", &kestrel_sha256}};

std::string digest_line(const hash_algorithm &hash, const std::string &text) {
  std::vector<uint8_t> context(hash.context_size);
  std::vector<uint8_t> digest(hash.digest_size);
  hash.init(context.data());
  hash.update(context.data(), static_cast<uint32_t>(text.size()),
              reinterpret_cast<const uint8_t *>(text.data()));
  hash.digest(context.data(), hash.digest_size, digest.data());
  std::string line(2 * digest.size(), '\0');
  kestrel_base16_encode_update(reinterpret_cast<uint8_t *>(line.data()),
                               hash.digest_size, digest.data());
  return line + "\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  const char *width = widths[data[0] % 8];
  const hash_choice &hash = hashes[data[0] / 8 % 3];
  std::string input(reinterpret_cast<const char *>(data + 1), size - 1);

  fuzz_streams streams = streams_of(data[size - 1]);
  auto text = reinterpret_cast<const uint8_t *>(input.data());
  fuzz_run first = run_tree_recast({"-s", "canonical", "--once"}, text,
                                   input.size(), SIZE_MAX, streams);
  if (first.failed)
    return 0;
  const std::string &canonical = first.out;

  fuzz_run same = run_tree_recast({"-s", "canonical"}, canonical);
  KESTREL_CHECK(!same.failed && same.out == canonical);
  for (const char *syntax : {"advanced", "hex", "transport"}) {
    fuzz_run there = run_tree_recast({"-s", syntax, "-w", width}, canonical);
    KESTREL_CHECK(!there.failed);
    // The coders' plain loops give the digits of their vector ones.
    kestrel_base64_use_vectors(false);
    fuzz_run plain = run_tree_recast({"-s", syntax, "-w", width}, canonical);
    kestrel_base64_use_vectors(true);
    KESTREL_CHECK(!plain.failed && plain.out == there.out);
    fuzz_run back = run_tree_recast({"-s", "canonical"}, there.out);
    KESTREL_CHECK(!back.failed && back.out == canonical);
    // And its plain decoder reads them as its vector one does.
    kestrel_base64_use_vectors(false);
    fuzz_run plain_back = run_tree_recast({"-s", "canonical"}, there.out);
    kestrel_base64_use_vectors(true);
    KESTREL_CHECK(!plain_back.failed && plain_back.out == canonical);
  }

  fuzz_run hashed = run_tree_recast({hash.option, "--once"}, text, input.size(),
                                    SIZE_MAX, streams);
  KESTREL_CHECK(!hashed.failed &&
                hashed.out == digest_line(*hash.hash, canonical));
  return 0;
}
