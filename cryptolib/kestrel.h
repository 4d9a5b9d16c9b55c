// The crypto library as the programs see it, one header for each family:
// hash descriptors, the base64 and base16 coders, growable buffers and
// Knuth's lagged Fibonacci generator. Every record is owned by the caller;
// nothing here allocates behind the caller's back except kestrel_buffer,
// through its reallocation function.
#pragma once

#include "cryptolib/buffer.h"
#include "cryptolib/coding.h"
#include "cryptolib/hash.h"
#include "cryptolib/knuth-lfib.h"
