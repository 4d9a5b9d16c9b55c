#include <gtest/gtest.h>

#include <cstring>

#include "tools/misc.h"

namespace {

TEST(MiscTest, TokenCharsAreLettersDigitsAndEightMarks) {
  for (int c = 0; c < 128; c++) {
    bool expected = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') ||
                    (c != 0 && strchr("*+-./:=_", c) != nullptr);
    EXPECT_EQ(sexp_token_chars[c] != 0, expected) << "character " << c;
  }
}

TEST(MiscDeathTest, DieExitsWithStatusOneAfterItsMessage) {
  EXPECT_EXIT(die("Cannot open `%s': %s\n", "x", "No such file"),
              testing::ExitedWithCode(1), "^Cannot open `x': No such file\n$");
}

TEST(MiscTest, DieEndsThroughItsHandlerWhenOneIsSet) {
  struct ended {};
  die_handler = [] { throw ended{}; };
  testing::internal::CaptureStderr();
  EXPECT_THROW(die("Syntax error.\n"), ended);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Syntax error.\n");
  die_handler = nullptr;
}

TEST(MiscDeathTest, DieExitsWhenItsHandlerReturns) {
  die_handler = [] {};
  EXPECT_EXIT(die("x\n"), testing::ExitedWithCode(1), "^x\n$");
  die_handler = nullptr;
}

TEST(MiscDeathTest, XallocReportsExhaustedMemory) {
  EXPECT_EXIT(xalloc(SIZE_MAX / 2), testing::ExitedWithCode(1),
              "Virtual memory exhausted.\n$");
}

TEST(MiscTest, XallocGivesUsableMemory) {
  auto *p = static_cast<char *>(xalloc(0));
  ASSERT_NE(p, nullptr);
  free(p);
  p = static_cast<char *>(xalloc(100));
  memset(p, 'x', 100);
  free(p);
}

} // namespace
