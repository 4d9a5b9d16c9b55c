// BLAKE2b-512 and BLAKE2s-256 descriptors over libb2, whose states are
// plain structures that the caller can hold, as the descriptors require.
#include <blake2.h>

#include <cstring>

#include "cryptolib/check.h"
#include "cryptolib/kestrel.h"

namespace {

// Two of libb2's ways are not the descriptors': its final refuses an
// output shorter than the digest, and a state it has finalised gives wrong
// digests if used again. So digest finalises into a full-size buffer,
// copies the first `length` bytes and starts the state afresh.
template <typename State, uint32_t DigestSize, uint32_t BlockSize,
          int (*Init)(State *, size_t),
          int (*Update)(State *, const uint8_t *, size_t),
          int (*Final)(State *, uint8_t *, size_t)>
struct blake2_hash {
  static void init(void *p) {
    KESTREL_CHECK(Init(static_cast<State *>(p), DigestSize) == 0);
  }

  static void update(void *p, uint32_t length, const uint8_t *data) {
    if (length != 0)
      KESTREL_CHECK(Update(static_cast<State *>(p), data, length) == 0);
  }

  static void digest(void *p, uint32_t length, uint8_t *out) {
    KESTREL_CHECK(length <= DigestSize);
    uint8_t full[DigestSize];
    KESTREL_CHECK(Final(static_cast<State *>(p), full, DigestSize) == 0);
    memcpy(out, full, length);
    init(p);
  }

  static constexpr hash_algorithm descriptor(const char *name) {
    return {name, sizeof(State), DigestSize, BlockSize, init, update, digest};
  }
};

using blake2b512 =
    blake2_hash<blake2b_state, BLAKE2B_OUTBYTES, BLAKE2B_BLOCKBYTES,
                blake2b_init, blake2b_update, blake2b_final>;
using blake2s256 =
    blake2_hash<blake2s_state, BLAKE2S_OUTBYTES, BLAKE2S_BLOCKBYTES,
                blake2s_init, blake2s_update, blake2s_final>;

} // namespace

const hash_algorithm kestrel_blake2b512 = blake2b512::descriptor("blake2b512");
const hash_algorithm kestrel_blake2s256 = blake2s256::descriptor("blake2s256");
