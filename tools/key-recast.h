// The key converter's conversion of one stream, as the program's main runs
// it for each input and the fuzz targets run it on theirs.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cryptolib/kestrel.h"

// The kinds of key object.
enum object_type : uint32_t {
  OBJECT_NONE = 0,
  OBJECT_RSA_PRIVATE_KEY = 0x200,
  OBJECT_RSA_PUBLIC_KEY = 0x201,
  OBJECT_DSA_PRIVATE_KEY = 0x202,
  OBJECT_PUBLIC_KEY_INFO = 0x203,
};

// Converts every object of one stream and writes their S-expressions on
// standard output: all of it as one object of `type` (base64 text when
// `base64` is set), or, for OBJECT_NONE, each PEM object in turn. `buffer`
// serves as the work area. 1 when all went well, 0 after the first
// failure, whose message has been printed.
int convert_file(kestrel_buffer *buffer, FILE *stream, object_type type,
                 int base64);
