// The entry point every fuzz target defines, which libFuzzer, or the
// corpus replayer in the other builds, calls with each input.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
