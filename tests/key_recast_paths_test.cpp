// key-recast's reader against itself a byte at a time: a PEM body's lines
// are taken in one piece while the stream holds them read ahead, and read
// a byte per read the reader has nothing read ahead, so every line goes
// the slow way. Through every buffering mode and read size, the run must
// end the same: the same output, the same message, at the same place.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/run_program.h"
#include "tools/key-recast.h"
#include "tools/key-recast/write.h"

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

// Runs the input through `run` with every read size, input buffering and
// pushback, each run ending as `slow`, the same input a byte per read.
using key_run = fuzz_run (*)(const std::string &text, size_t step,
                             const fuzz_streams &streams);
void expect_the_same_in_every_mode(const run_input &input, const fuzz_run &slow,
                                   key_run run) {
  for (size_t step : {size_t{2}, size_t{5}, size_t{80}, SIZE_MAX})
    for (stream_mode in : stream_modes)
      for (bool pushback : {false, true}) {
        fuzz_run r =
            run(input.text, step, {STREAM_FULLY_BUFFERED, in, pushback});
        SCOPED_TRACE(input.name + ", step " + std::to_string(step) + ", " +
                     stream_mode_names[in] + (pushback ? ", pushed back" : ""));
        EXPECT_EQ(r.failed, slow.failed);
        EXPECT_EQ(r.out, slow.out);
        EXPECT_EQ(r.err, slow.err);
      }
}

TEST(KeyRecastPathsTest, PemBodiesAsAByteAtATime) {
  for (const run_input &input : inputs()) {
    fuzz_run slow = convert(input.text, 1, {});
    if (input.name == "bundle") {
      EXPECT_FALSE(slow.failed) << slow.err;
    } else if (input.name != "a CR before each LF") {
      EXPECT_TRUE(slow.failed) << input.name;
    }
    expect_the_same_in_every_mode(input, slow, convert);
  }
}

// Key S-expressions for --to: canonical text read ahead whole is taken in
// one piece, and read an item at a time otherwise.
std::vector<run_input> key_sexp_inputs() {
  std::string rsa = fixture("rsa-private.sexp");
  std::string dsa = fixture("dsa-private.sexp");
  std::string spki = fixture("rsa-spki.sexp");
  std::string n = "(1:n";
  size_t at_n = rsa.find(n) + n.size();
  std::string rsa_algorithm = "9:rsa-pkcs1";
  size_t at_algorithm = rsa.find(rsa_algorithm);
  // With -x, key-recast adds libgcrypt's (flags eddsa) to an Ed25519 key.
  program_result ed25519 =
      run_program(KEY_RECAST, {"-x", KEY_FIXTURES "/ed25519-pkcs8.pem"});
  std::string ed = ed25519.out;
  const std::string small_rsa = "(private-key (rsa-pkcs1 (n #4d#) (e #07#) "
                                "(d #0d#) (p #0b#) (q #07#)))";
  // An expression is taken whole when a byte after it is read ahead too
  // (to become the current one), and the first one when the stream's look
  // at the first byte did not push that back: each case comes second, and
  // a line feed after it.
  std::vector<run_input> cases = {
      {"canonical keys", rsa + dsa + spki + ed + rsa},
      {"white space between them", rsa + "\n" + dsa + " \t" + ed},
      {"advanced text after canonical", rsa + "\n" + small_rsa},
      {"a display hint on a number",
       rsa.substr(0, at_n) + "[4:text]" + rsa.substr(at_n)},
      {"a display hint on the algorithm's name",
       rsa.substr(0, at_algorithm) + "[1:x]" + rsa.substr(at_algorithm)},
      {"a comment element",
       ed.substr(0, ed.size() - 1) + "(7:comment11:me@the host))" + rsa},
      {"an empty list", "(11:private-key())" + rsa},
      {"a string at the top", "3:abc" + rsa},
      {"the input ends inside a key", rsa + dsa.substr(0, dsa.size() / 2)},
      {"a length past the end", rsa + "(11:private-key(3:rsa(1:n999:\x01)))"},
      {"a list that does not close", rsa + ed.substr(0, ed.size() - 1)},
  };
  for (run_input &c : cases)
    c.text = spki + c.text + "\n";
  return cases;
}

fuzz_run write_back(const std::string &text, size_t step,
                    const fuzz_streams &streams) {
  return run_captured(
      [&] {
        // A malformed S-expression ends the run through die.
        std::unique_ptr<FILE, int (*)(FILE *)> stream(
            open_input(reinterpret_cast<const uint8_t *>(text.data()),
                       text.size(), step, streams),
            fclose);
        write_options options = {key_format::traditional, false, nullptr};
        uint64_t written = 0;
        return write_keys(stream.get(), &options, &written) == 1;
      },
      streams);
}

TEST(KeyRecastPathsTest, KeySexpsAsAByteAtATime) {
  for (const run_input &input : key_sexp_inputs()) {
    fuzz_run slow = write_back(input.text, 1, {});
    if (input.name.find("canonical") != std::string::npos ||
        input.name == "white space between them") {
      EXPECT_FALSE(slow.failed) << input.name << ": " << slow.err;
    } else if (input.name != "a comment element") {
      EXPECT_TRUE(slow.failed) << input.name;
    }
    expect_the_same_in_every_mode(input, slow, write_back);
  }
}

} // namespace
