// key-recast's reader against itself a byte at a time: a PEM body's lines
// are taken in one piece while the stream holds them read ahead, and read
// a byte per read the reader has nothing read ahead, so every line goes
// the slow way. Through every buffering mode and read size, the run must
// end the same: the same output, the same message, at the same place.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/run_program.h"
#include "tools/key-recast.h"

namespace {

std::string fixture(const std::string &name) {
  return read_file(KEY_FIXTURES "/" + name);
}

struct run_input {
  std::string name;
  std::string text;
};

// Each key fixture's text cut where the reader turns: the END line, a
// dash inside the body, a header, the end of input.
std::vector<run_input> inputs() {
  std::string rsa = fixture("rsa-private.pem");
  std::string dsa = fixture("dsa-traditional-3des.pem");
  std::string ec = fixture("ec-pkcs8.pem");
  std::string bundle = rsa + dsa + ec + rsa;
  size_t end = rsa.find("-----END");
  std::string crlf;
  for (char c : rsa) {
    if (c == '\n')
      crlf += '\r';
    crlf += c;
  }
  return {
      {"bundle", bundle},
      {"a CR before each LF", crlf},
      {"a dash inside a body line",
       rsa.substr(0, end - 20) + "-" + rsa.substr(end - 19)},
      {"a dash starting a body line",
       rsa.substr(0, end - 65) + "-" + rsa.substr(end - 64)},
      {"END of another label",
       rsa.substr(0, end) + "-----END DSA PRIVATE KEY-----\n"},
      {"no END line", rsa.substr(0, end)},
      {"the END line without its line feed", rsa.substr(0, rsa.size() - 1)},
      {"the input ends inside a body line", rsa.substr(0, end - 30)},
      {"a long body",
       rsa.substr(0, end) + std::string(70000, 'A') + "\n" + rsa.substr(end)},
  };
}

fuzz_run convert(const std::string &text, size_t step,
                 const fuzz_streams &streams) {
  return run_captured(
      [&] {
        kestrel_buffer buffer;
        kestrel_buffer_init_realloc(&buffer, nullptr, kestrel_xrealloc);
        key_passphrase passphrase;
        key_passphrase_init(&passphrase, KEY_FIXTURES "/passphrase");
        FILE *stream =
            open_input(reinterpret_cast<const uint8_t *>(text.data()),
                       text.size(), step, streams);
        convert_options options = {OBJECT_NONE, 0,       true,
                                   &passphrase, "input", false};
        int ok = convert_file(&buffer, stream, &options);
        fclose(stream);
        key_passphrase_clear(&passphrase);
        kestrel_buffer_clear(&buffer);
        return ok == 1;
      },
      streams);
}

TEST(KeyRecastPathsTest, PemBodiesAsAByteAtATime) {
  for (const run_input &input : inputs()) {
    fuzz_run slow = convert(input.text, 1, {});
    if (input.name == "bundle") {
      EXPECT_FALSE(slow.failed) << slow.err;
    } else if (input.name != "a CR before each LF") {
      EXPECT_TRUE(slow.failed) << input.name;
    }
    for (size_t step : {size_t{2}, size_t{5}, size_t{80}, SIZE_MAX})
      for (stream_mode in : stream_modes)
        for (bool pushback : {false, true}) {
          fuzz_run run =
              convert(input.text, step, {STREAM_FULLY_BUFFERED, in, pushback});
          SCOPED_TRACE(input.name + ", step " + std::to_string(step) + ", " +
                       stream_mode_names[in] +
                       (pushback ? ", pushed back" : ""));
          EXPECT_EQ(run.failed, slow.failed);
          EXPECT_EQ(run.out, slow.out);
          EXPECT_EQ(run.err, slow.err);
        }
  }
}

} // namespace
