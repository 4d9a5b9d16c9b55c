#include <gtest/gtest.h>

#include <signal.h>

#include <ctime>
#include <string>
#include <vector>

#include "cryptolib/kestrel.h"
#include "tests/run_program.h"

namespace {

constexpr size_t sample = 5000; // ten blocks

// What the program should write for a seed: the generator's output in
// blocks of 500 bytes, each block starting on a fresh number.
std::string expected_stream(uint32_t seed) {
  kestrel_knuth_lfib_ctx state;
  kestrel_knuth_lfib_init(&state, seed);
  std::string out;
  uint8_t block[500];
  while (out.size() < sample) {
    kestrel_knuth_lfib_random(&state, sizeof block, block);
    out.append(reinterpret_cast<char *>(block), sizeof block);
  }
  return out;
}

program_result run_noise(const std::vector<std::string> &args,
                         program_setup setup = {}) {
  setup.output_limit = sample;
  return run_program(KESTREL_NOISE, args, setup);
}

TEST(NoiseTest, SeedArgumentGivesTheGeneratorsBlocks) {
  struct row {
    const char *argument;
    uint32_t seed;
  } rows[] = {{"1", 1}, {"12abc", 12}, {"-1", 4294967295u}, {"310952", 310952}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.argument);
    program_result first = run_noise({r.argument});
    EXPECT_EQ(first.out, expected_stream(r.seed));
    EXPECT_EQ(first.err, "");
    // The reader closed the pipe: the program never ends by itself.
    EXPECT_EQ(first.status, 128 + SIGPIPE);
    EXPECT_EQ(run_noise({r.argument}).out, first.out);
  }
  EXPECT_NE(expected_stream(1), expected_stream(2));
}

TEST(NoiseTest, NoArgumentSeedsFromTheClock) {
  auto before = static_cast<uint32_t>(time(nullptr));
  program_result r = run_noise({});
  auto after = static_cast<uint32_t>(time(nullptr));
  bool found = false;
  for (uint32_t seed = before; seed <= after && !found; seed++)
    found = r.out == expected_stream(seed);
  EXPECT_TRUE(found) << "no seed from " << before << " to " << after;
  EXPECT_EQ(r.err, "");
}

TEST(NoiseTest, RefusedCommandLines) {
  const std::vector<std::string> rows[] = {
      {"0"}, {"abc"}, {""}, {"4294967296"}, {"a", "b"}, {"1", "2"}};
  for (const std::vector<std::string> &args : rows) {
    SCOPED_TRACE(testing::PrintToString(args));
    program_result r = run_noise(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: noise [SEED]\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(NoiseTest, FailedOutputEndsSilentlyWithStatusOne) {
  program_setup to_full;
  to_full.output_path = "/dev/full";
  program_setup closed;
  closed.close_output = true;
  for (const program_setup &setup : {to_full, closed}) {
    program_result r = run_noise({"7"}, setup);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

} // namespace
