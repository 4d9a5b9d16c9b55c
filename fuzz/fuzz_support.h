// What the fuzz targets share: program code run on one input with its
// standard streams in memory and `die` ending only that run, and the
// converter driven as its main drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/stream_modes.h"

// What one run did.
struct fuzz_run {
  bool failed;     // die ended it, or it returned a failure
  std::string out; // what it wrote on standard output
  std::string err; // what it wrote on standard error
};

// How a run's standard output and input stream buffer, and whether the
// input's first byte comes back from ungetc.
struct fuzz_streams {
  stream_mode output = STREAM_FULLY_BUFFERED;
  stream_mode input = STREAM_FULLY_BUFFERED;
  bool pushback = false;
};

// The streams chosen by one byte of an input: the two low bits for the
// output, the next two for the input, the next for the pushback.
fuzz_streams streams_of(uint8_t byte);

// A read-only stream over the `size` bytes at `data` whose reads hand out
// at most `step` bytes each, so that the stream refills its buffer at many
// places.
FILE *open_input(const uint8_t *data, size_t size, size_t step,
                 const fuzz_streams &streams = {});

// Runs `body` with standard output and standard error in memory and with
// die ending the run instead of the process; body returns false for a
// failure it has reported itself. Standard output buffers as `streams`
// says. Every failed run must have said why, in whole lines: anything else
// stops the fuzzer.
fuzz_run run_captured(const std::function<bool()> &body,
                      const fuzz_streams &streams = {});

// tree-recast on the `size` bytes at `data`, with the command-line options
// `args`, read `step` bytes at a time.
fuzz_run run_tree_recast(const std::vector<std::string> &args,
                         const uint8_t *data, size_t size, size_t step,
                         const fuzz_streams &streams = {});
inline fuzz_run run_tree_recast(const std::vector<std::string> &args,
                                const std::string &text) {
  return run_tree_recast(args, reinterpret_cast<const uint8_t *>(text.data()),
                         text.size(), text.size() + 1);
}
