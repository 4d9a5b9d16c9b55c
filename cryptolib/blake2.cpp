// BLAKE2b-512 and BLAKE2s-256 descriptors over libb2, whose states are
// plain structures that the caller can hold, as the descriptors require.
//
// libb2 is loaded the first time a BLAKE2 context is set up, not with the
// program: it brings the OpenMP runtime with it, whose start-up cost a run
// that hashes nothing (scripts run these programs once per file) a fifth
// more than the rest of the program's. The header gives the sizes and the
// functions' types; KESTREL_B2_SONAME names the library.
#include <blake2.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cryptolib/check.h"
#include "cryptolib/kestrel.h"

namespace {

// libb2's functions, looked up once, in whichever thread first needs them.
struct blake2_library {
  decltype(&blake2b_init) b_init;
  decltype(&blake2b_update) b_update;
  decltype(&blake2b_final) b_final;
  decltype(&blake2s_init) s_init;
  decltype(&blake2s_update) s_update;
  decltype(&blake2s_final) s_final;
};

// A libb2 built for several processors exports each of its versions by
// name beside the functions that pick one, as blake2b_update_ref and the
// like. The pick takes the vector versions wherever the processor has
// them, which on some processors run at less than half the speed of the
// portable version (AMD EPYC, measured: BLAKE2b 0.65 GB/s against 1.4,
// BLAKE2s 0.38 against 0.86); elsewhere the two are within a few per cent.
// So the portable version is taken where the library names it.
template <typename Function>
void look_up(void *library, const char *name, Function *function) {
  void *address = nullptr;
  if (library != nullptr) {
    char portable[32];
    snprintf(portable, sizeof portable, "%s_ref", name);
    address = dlsym(library, portable);
    if (address == nullptr)
      address = dlsym(library, name);
  }
  if (address == nullptr) {
    // Standard output is flushed by exit, so nothing printed is lost.
    fprintf(stderr, "Cannot load BLAKE2 from %s: %s\n", KESTREL_B2_SONAME,
            dlerror());
    exit(EXIT_FAILURE);
  }
  *function = reinterpret_cast<Function>(address);
}

const blake2_library &libb2() {
  static const blake2_library functions = [] {
    void *library = dlopen(KESTREL_B2_SONAME, RTLD_NOW | RTLD_LOCAL);
    blake2_library f;
    look_up(library, "blake2b_init", &f.b_init);
    look_up(library, "blake2b_update", &f.b_update);
    look_up(library, "blake2b_final", &f.b_final);
    look_up(library, "blake2s_init", &f.s_init);
    look_up(library, "blake2s_update", &f.s_update);
    look_up(library, "blake2s_final", &f.s_final);
    return f;
  }();
  return functions;
}

// The library's functions by name, for the descriptors' template.
int b_init(blake2b_state *s, size_t n) { return libb2().b_init(s, n); }
int b_update(blake2b_state *s, const uint8_t *in, size_t n) {
  return libb2().b_update(s, in, n);
}
int b_final(blake2b_state *s, uint8_t *out, size_t n) {
  return libb2().b_final(s, out, n);
}
int s_init(blake2s_state *s, size_t n) { return libb2().s_init(s, n); }
int s_update(blake2s_state *s, const uint8_t *in, size_t n) {
  return libb2().s_update(s, in, n);
}
int s_final(blake2s_state *s, uint8_t *out, size_t n) {
  return libb2().s_final(s, out, n);
}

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

using blake2b512 = blake2_hash<blake2b_state, BLAKE2B_OUTBYTES,
                               BLAKE2B_BLOCKBYTES, b_init, b_update, b_final>;
using blake2s256 = blake2_hash<blake2s_state, BLAKE2S_OUTBYTES,
                               BLAKE2S_BLOCKBYTES, s_init, s_update, s_final>;
// BLAKE2b of a shorter output, set when the state starts (what b2sum -l
// computes), not a cut of the full digest.
using blake2b256 = blake2_hash<blake2b_state, 32, BLAKE2B_BLOCKBYTES, b_init,
                               b_update, b_final>;
using blake2b384 = blake2_hash<blake2b_state, 48, BLAKE2B_BLOCKBYTES, b_init,
                               b_update, b_final>;

} // namespace

const hash_algorithm kestrel_blake2b512 = blake2b512::descriptor("blake2b512");
const hash_algorithm kestrel_blake2s256 = blake2s256::descriptor("blake2s256");
const hash_algorithm kestrel_blake2b256 = blake2b256::descriptor("blake2b256");
const hash_algorithm kestrel_blake2b384 = blake2b384::descriptor("blake2b384");
