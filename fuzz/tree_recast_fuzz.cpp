// Fuzz target for the converter's reader, parser, walk and writer, run as
// tree-recast runs them. The first byte chooses the syntax, the hash and
// --once; the second the width and how many bytes each read of the input
// hands out. The rest is the input, whose last byte also chooses how the
// input and the output stream buffer. The run must end as the same input
// read a byte at a time does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cryptolib/check.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr const char *syntaxes[4] = {"advanced", "hex", "transport",
                                     "canonical"};
constexpr const char *hashes[5] = {nullptr, "--hash", "--hash=md5",
                                   "--hash=sha1", "--hash=sha256"};
constexpr const char *widths[10] = {"72", "0", "1",  "2",    "3",
                                    "4",  "7", "16", "0x20", "010"};
constexpr size_t steps[7] = {SIZE_MAX, 1, 2, 3, 7, 64, 4096};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  uint8_t a = data[0], b = data[1];
  std::vector<std::string> args{"-s", syntaxes[a & 3], "-w", widths[b % 10]};
  if (const char *hash = hashes[(a >> 2) % 5])
    args.push_back(hash);
  if (a & 0x40)
    args.push_back("--once");
  fuzz_run run = run_tree_recast(args, data + 2, size - 2, steps[b / 10 % 7],
                                 streams_of(data[size - 1]));
  // A run that succeeds has nothing to say on standard error.
  KESTREL_CHECK(run.failed || run.err.empty());
  // Read a byte per read, nothing is read ahead, so every fast path of the
  // reader and the writer gives way to the byte-at-a-time one, which must
  // end the same.
  fuzz_run slow = run_tree_recast(args, data + 2, size - 2, 1);
  KESTREL_CHECK(slow.failed == run.failed && slow.out == run.out &&
                slow.err == run.err);
  return 0;
}
