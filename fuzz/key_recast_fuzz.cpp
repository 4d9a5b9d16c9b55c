// Fuzz target for the key converter: the PEM reader and the conversions
// behind it, or the whole input as one bare object of each type, in DER or
// in base64, as key-recast runs them, with or without -x (whose encrypted
// objects get the passphrase "kestrel pass", and whose key derivations
// this build limits to a cheap few). The first byte chooses the object
// type, base64, how many bytes each read hands out and -x; the rest is the
// input, whose last byte also chooses how the input and the output stream
// buffer. The run must end as the same input read a byte at a time does,
// and what is written must be canonical S-expressions. From 112 on the
// first byte runs --to on S-expressions instead.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cryptolib/check.h"
#include "cryptolib/kestrel.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "tools/key-recast.h"
#include "tools/key-recast/write.h"

namespace {

constexpr object_type types[7] = {OBJECT_NONE,
                                  OBJECT_RSA_PRIVATE_KEY,
                                  OBJECT_RSA_PUBLIC_KEY,
                                  OBJECT_DSA_PRIVATE_KEY,
                                  OBJECT_PUBLIC_KEY_INFO,
                                  OBJECT_PRIVATE_KEY_INFO,
                                  OBJECT_EC_PRIVATE_KEY};
constexpr size_t steps[4] = {SIZE_MAX, 1, 5, 80};

// Frees the work area and the passphrase on every way out of a run.
struct work_buffer {
  kestrel_buffer buffer;
  key_passphrase passphrase;
  work_buffer() {
    kestrel_buffer_init_realloc(&buffer, nullptr, kestrel_xrealloc);
    key_passphrase_init(&passphrase, nullptr);
    static constexpr char known[] = "kestrel pass";
    kestrel_buffer_append(&passphrase.text, sizeof known - 1, known);
    passphrase.known = true;
  }
  ~work_buffer() {
    kestrel_buffer_clear(&buffer);
    key_passphrase_clear(&passphrase);
  }
};

bool only_notes_on_ignored_objects(const std::string &err) {
  static const std::string note = "Ignoring unsupported object type `";
  for (size_t line = 0; line < err.size(); line = err.find('\n', line) + 1)
    if (err.compare(line, note.size(), note) != 0)
      return false;
  return true;
}

// From 112 on, the first byte runs --to instead: the format, and --der.
constexpr uint8_t first_to = 112;
constexpr key_format formats[6] = {key_format::pkcs8, key_format::traditional,
                                   key_format::spki,  key_format::openssh,
                                   key_format::ssh,   key_format::ppk};

// key-recast --to on the input: the same as a byte per read, and what it
// writes read back with -x (OpenSSH's private keys carry a random check
// integer, so they are compared so).
void run_to(const uint8_t *data, size_t size) {
  uint8_t choice = data[0] - first_to;
  write_options options = {formats[choice % 6], choice / 6 % 2 == 1, nullptr};
  if (options.format == key_format::openssh ||
      options.format == key_format::ssh || options.format == key_format::ppk)
    options.der = false;
  auto convert = [&](size_t read_step, const fuzz_streams &streams) {
    return run_captured(
        [&] {
          // A malformed S-expression ends the run through die.
          std::unique_ptr<FILE, int (*)(FILE *)> stream(
              open_input(data + 1, size - 1, read_step, streams), fclose);
          uint64_t written = 0;
          return write_keys(stream.get(), &options, &written) == 1;
        },
        streams);
  };
  fuzz_run run = convert(steps[data[0] / 14 % 4], streams_of(data[size - 1]));
  fuzz_run slow = convert(1, {});
  KESTREL_CHECK(slow.failed == run.failed && slow.err == run.err);
  if (options.format != key_format::openssh)
    KESTREL_CHECK(slow.out == run.out);
  if (options.der || run.out.empty())
    return;
  // Every key written reads back with -x.
  auto forward = [&](const std::string &text) {
    return run_captured([&] {
      work_buffer work;
      FILE *stream = open_input(reinterpret_cast<const uint8_t *>(text.data()),
                                text.size(), SIZE_MAX);
      convert_options forward_options = {OBJECT_NONE,      0,       true,
                                         &work.passphrase, "input", false};
      int ok = convert_file(&work.buffer, stream, &forward_options);
      fclose(stream);
      return ok == 1;
    });
  };
  fuzz_run back = forward(run.out);
  KESTREL_CHECK(!back.failed && back.err.empty());
  KESTREL_CHECK(back.out == forward(slow.out).out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  if (data[0] >= first_to) {
    run_to(data, size);
    return 0;
  }
  object_type type = types[data[0] % 7];
  int base64 = data[0] / 7 % 2;
  size_t step = steps[data[0] / 14 % 4];
  // A bare SEC1 key is read only with -x, as the command line has it.
  bool extended = data[0] / 56 % 2 || type == OBJECT_EC_PRIVATE_KEY;
  bool gcrypt = size % 2 == 1; // RSA keys in libgcrypt's form

  auto convert = [&](size_t read_step, const fuzz_streams &streams) {
    return run_captured(
        [&] {
          work_buffer work;
          FILE *stream = open_input(data + 1, size - 1, read_step, streams);
          convert_options options = {
              type,    base64, extended, extended ? &work.passphrase : nullptr,
              "input", gcrypt};
          int ok = convert_file(&work.buffer, stream, &options);
          fclose(stream);
          return ok == 1;
        },
        streams);
  };
  fuzz_run run = convert(step, streams_of(data[size - 1]));
  KESTREL_CHECK(run.failed || only_notes_on_ignored_objects(run.err));
  // Read a byte per read, nothing is read ahead, so the line reader's
  // fast path gives way to the byte-at-a-time one, which must end the
  // same.
  fuzz_run slow = convert(1, {});
  KESTREL_CHECK(slow.failed == run.failed && slow.out == run.out &&
                slow.err == run.err);
  // Every key written, before a failure too, is whole and canonical.
  fuzz_run again = run_tree_recast({"-s", "canonical"}, run.out);
  KESTREL_CHECK(!again.failed && again.out == run.out);
  return 0;
}
