// Fuzz target for the key converter: the PEM reader and the conversions
// behind it, or the whole input as one bare object of each type, in DER or
// in base64, as key-recast runs them. The first byte chooses the object
// type, base64 and how many bytes each read hands out; the rest is the
// input, whose last byte also chooses how the input and the output stream
// buffer. What is written must be canonical S-expressions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cryptolib/check.h"
#include "cryptolib/kestrel.h"
#include "fuzz/fuzz_support.h"
#include "tools/key-recast.h"

namespace {

constexpr object_type types[5] = {OBJECT_NONE, OBJECT_RSA_PRIVATE_KEY,
                                  OBJECT_RSA_PUBLIC_KEY, OBJECT_DSA_PRIVATE_KEY,
                                  OBJECT_PUBLIC_KEY_INFO};
constexpr size_t steps[4] = {SIZE_MAX, 1, 5, 80};

// Frees the work area on every way out of a run.
struct work_buffer {
  kestrel_buffer buffer;
  work_buffer() {
    kestrel_buffer_init_realloc(&buffer, nullptr, kestrel_xrealloc);
  }
  ~work_buffer() { kestrel_buffer_clear(&buffer); }
};

bool only_notes_on_ignored_objects(const std::string &err) {
  static const std::string note = "Ignoring unsupported object type `";
  for (size_t line = 0; line < err.size(); line = err.find('\n', line) + 1)
    if (err.compare(line, note.size(), note) != 0)
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  object_type type = types[data[0] % 5];
  int base64 = data[0] / 5 % 2;
  size_t step = steps[data[0] / 10 % 4];
  fuzz_streams streams = streams_of(data[size - 1]);
  fuzz_run run = run_captured(
      [&] {
        work_buffer work;
        FILE *stream = open_input(data + 1, size - 1, step, streams);
        convert_options options = {type, base64, false, nullptr, "input"};
        int ok = convert_file(&work.buffer, stream, &options);
        fclose(stream);
        return ok == 1;
      },
      streams);
  KESTREL_CHECK(run.failed || only_notes_on_ignored_objects(run.err));
  // Every key written, before a failure too, is whole and canonical.
  fuzz_run again = run_tree_recast({"-s", "canonical"}, run.out);
  KESTREL_CHECK(!again.failed && again.out == run.out);
  return 0;
}
