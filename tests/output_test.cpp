#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/stream_modes.h"
#include "tools/misc.h"
#include "tools/output.h"

namespace {

// Collects what a writer puts on its stream.
struct captured {
  char *data = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&data, &size);
  sexp_output output;

  captured(uint32_t width = 72, int prefer_hex = 0) {
    sexp_output_init(&output, stream, width, prefer_hex);
  }
  ~captured() {
    fclose(stream);
    free(data);
  }
  std::string text() {
    fflush(stream);
    return std::string(data, size);
  }
};

kestrel_buffer buffer_of(const std::string &s) {
  kestrel_buffer b;
  kestrel_buffer_init(&b);
  kestrel_buffer_grow(&b, static_cast<uint32_t>(s.size()));
  if (!s.empty())
    memcpy(b.contents, s.data(), s.size());
  b.size = static_cast<uint32_t>(s.size());
  return b;
}

struct string_row {
  const char *name;
  std::string bytes;
  const char *advanced;
  const char *hex; // advanced with prefer_hex
  std::string canonical;
};

const string_row string_rows[] = {
    {"empty", "", "\"\"", "\"\"", "0:"},
    {"token", "abc", "abc", "abc", "3:abc"},
    {"token marks", "a-b.c", "a-b.c", "a-b.c", "5:a-b.c"},
    {"lone asterisk", "*", "*", "*", "1:*"},
    {"colon first", ":x", ":x", ":x", "2::x"},
    {"digit first is quoted", "123", "\"123\"", "\"123\"", "3:123"},
    {"space is quoted", "a b", "\"a b\"", "\"a b\"", "3:a b"},
    {"escapes", "\b\t\n\f\r\"\\", "\"\\b\\t\\n\\f\\r\\\"\\\\\"",
     "\"\\b\\t\\n\\f\\r\\\"\\\\\"", "7:\b\t\n\f\r\"\\"},
    {"vertical tab is coded", "a\vb", "|YQti|", "#610b62#", "3:a\vb"},
    {"zero byte", std::string("\0", 1), "|AA==|", "#00#",
     "1:" + std::string("\0", 1)},
    {"three bytes", std::string("\0\1\2", 3), "|AAEC|", "#000102#",
     "3:" + std::string("\0\1\2", 3)},
    {"delete is coded", "\x7f", "|fw==|", "#7f#", "1:\x7f"},
    {"escape is coded", "\x1b", "|Gw==|", "#1b#", "1:\x1b"},
    {"control byte is coded", "\x01", "|AQ==|", "#01#", "1:\x01"},
    {"high byte is coded", "\xe9", "|6Q==|", "#e9#", "1:\xe9"},
};

TEST(OutputTest, StringForms) {
  for (const string_row &row : string_rows) {
    SCOPED_TRACE(row.name);
    kestrel_buffer b = buffer_of(row.bytes);
    captured advanced, hex(72, 1), canonical, transport;
    sexp_put_string(&advanced.output, SEXP_SYNTAX_ADVANCED, &b);
    sexp_put_string(&hex.output, SEXP_SYNTAX_ADVANCED, &b);
    sexp_put_string(&canonical.output, SEXP_SYNTAX_CANONICAL, &b);
    sexp_put_string(&transport.output, SEXP_SYNTAX_TRANSPORT, &b);
    EXPECT_EQ(advanced.text(), row.advanced);
    EXPECT_EQ(hex.text(), row.hex);
    EXPECT_EQ(canonical.text(), row.canonical);
    EXPECT_EQ(transport.text(), canonical.text());
    EXPECT_EQ(advanced.output.pos, advanced.text().size());
    kestrel_buffer_clear(&b);
  }
}

// The advanced form the rules give `s`: a token; quoted, with escapes;
// or "|" for coded.
std::string expected_advanced(const std::string &s) {
  bool token = !(s[0] >= '0' && s[0] <= '9');
  std::string quoted = "\"";
  for (unsigned char c : s) {
    token = token && c < 0x80 && sexp_token_chars[c];
    const char *escape = c == 0 ? nullptr : strchr("\b\t\n\f\r", c);
    if (c == '"' || c == '\\')
      quoted += std::string("\\") + static_cast<char>(c);
    else if (escape != nullptr)
      quoted += std::string("\\") + "btnfr"[escape - "\b\t\n\f\r"];
    else if (c >= 0x20 && c < 0x7f)
      quoted += static_cast<char>(c);
    else
      return "|";
  }
  return token ? s : quoted + "\"";
}

// Every byte value at places across the 16-byte steps in which the
// writer finds the forms a string allows, in strings that may be read
// just to their end or 16 bytes beyond it.
TEST(OutputTest, FormsOfEveryByteAtEveryStep) {
  for (uint32_t n = 1; n <= 40; n++)
    for (uint32_t at : {0u, 1u, 7u, 8u, 14u, 15u, 16u, 17u, 31u, 32u, 39u})
      for (uint32_t beyond : {0u, 16u}) {
        if (at >= n)
          continue;
        SCOPED_TRACE(testing::Message() << "length " << n << " byte " << at
                                        << " readable beyond " << beyond);
        captured c(0);
        std::vector<std::string> strings;
        for (unsigned value = 0; value < 256; value++) {
          std::string s(n, 'a');
          s[at] = static_cast<char>(value);
          strings.push_back(s);
          // Of exactly the size that may be read, for AddressSanitizer.
          std::vector<uint8_t> storage(s.begin(), s.end());
          storage.resize(n + beyond, '"');
          sexp_put_string_bytes(&c.output, SEXP_SYNTAX_ADVANCED, n,
                                storage.data(), n + beyond);
          sexp_put_char(&c.output, 0);
        }
        std::string text = c.text();
        size_t start = 0;
        for (const std::string &s : strings) {
          size_t end = text.find('\0', start);
          ASSERT_NE(end, std::string::npos);
          std::string got = text.substr(start, end - start);
          std::string want = expected_advanced(s);
          if (want == "|")
            EXPECT_EQ(got.substr(0, 1), "|") << "byte " << int(uint8_t(s[at]));
          else
            EXPECT_EQ(got, want) << "byte " << int(uint8_t(s[at]));
          start = end + 1;
        }
      }
}

// `before` bytes of text, then a coded section of `bytes` bytes of 0xff.
std::string coded_at(uint32_t width, uint32_t before, uint32_t bytes,
                     const kestrel_coding *coding, bool bytewise) {
  captured c(width);
  for (uint32_t i = 0; i < before; i++)
    sexp_put_char(&c.output, 'x');
  sexp_put_code_start(&c.output, coding);
  std::string data(bytes, '\xff');
  if (bytewise) {
    for (char ch : data)
      sexp_put_char(&c.output, static_cast<uint8_t>(ch));
  } else {
    sexp_put_data(&c.output, bytes,
                  reinterpret_cast<const uint8_t *>(data.data()));
  }
  sexp_put_code_end(&c.output);
  return c.text();
}

TEST(OutputTest, WidthRule) {
  // 9 bytes of 0xff are 12 base64 characters, "////////////".
  EXPECT_EQ(coded_at(0, 0, 9, &kestrel_base64, true), "////////////");
  EXPECT_EQ(coded_at(5, 0, 9, &kestrel_base64, true), "//////////\n//");
  EXPECT_EQ(coded_at(16, 4, 9, &kestrel_base64, true), "xxxx////////////");
  EXPECT_EQ(coded_at(15, 4, 9, &kestrel_base64, true),
            "xxxx///////////\n    /");
  // Never fewer than 10 coded characters on a line.
  EXPECT_EQ(coded_at(12, 4, 9, &kestrel_base64, true),
            "xxxx//////////\n    //");
  // Starting at column 70 of 72, each line holds 10 coded characters.
  EXPECT_EQ(coded_at(72, 70, 18, &kestrel_base64, true),
            std::string(70, 'x') + "//////////\n" + std::string(70, ' ') +
                "//////////\n" + std::string(70, ' ') + "////");
  // The pad characters are not subject to the width.
  EXPECT_EQ(coded_at(12, 0, 10, &kestrel_base64, true), "////////////\n/w==");
  EXPECT_EQ(coded_at(13, 0, 10, &kestrel_base64, true), "/////////////w==");
  EXPECT_EQ(coded_at(10, 0, 6, &kestrel_base16, true), "ffffffffff\nff");
  // A block gives what one byte at a time gives.
  for (uint32_t width : {0u, 1u, 10u, 11u, 72u})
    for (uint32_t before : {0u, 5u, 71u, 90u})
      for (uint32_t bytes : {0u, 1u, 2u, 3u, 100u, 10000u}) {
        SCOPED_TRACE(testing::Message()
                     << width << " " << before << " " << bytes);
        EXPECT_EQ(coded_at(width, before, bytes, &kestrel_base64, false),
                  coded_at(width, before, bytes, &kestrel_base64, true));
        EXPECT_EQ(coded_at(width, before, bytes, &kestrel_base16, false),
                  coded_at(width, before, bytes, &kestrel_base16, true));
      }
}

TEST(OutputTest, SoftLineBreakAbsorbsOneHardOne) {
  captured c;
  sexp_put_char(&c.output, 'a');
  sexp_put_soft_newline(&c.output, 2);
  sexp_put_newline(&c.output, 4);
  sexp_put_char(&c.output, 'b');
  sexp_put_newline(&c.output, 1);
  sexp_put_char(&c.output, 'c');
  EXPECT_EQ(c.text(), "a\n  b\n c");
  EXPECT_EQ(c.output.pos, 2u);
}

TEST(OutputTest, HashingModeWritesOnlyDigests) {
  captured c(16);
  std::vector<uint8_t> context(kestrel_sha1.context_size);
  sexp_output_hash_init(&c.output, &kestrel_sha1, context.data());
  kestrel_buffer b = buffer_of("abc");
  sexp_put_char(&c.output, '(');
  sexp_put_string(&c.output, SEXP_SYNTAX_CANONICAL, &b);
  sexp_put_char(&c.output, ')');
  EXPECT_EQ(c.text(), "");
  sexp_put_digest(&c.output);
  sexp_put_newline(&c.output, 0);
  // The same context serves the next expression.
  sexp_put_data(&c.output, 3, reinterpret_cast<const uint8_t *>("abc"));
  sexp_put_digest(&c.output);
  // sha1("(3:abc)") and sha1("abc"), broken at width 16.
  EXPECT_EQ(c.text(), "ef78b5f24c46a003\n9f5f889af0344de1\n246c520e\n"
                      "a9993e364706816a\nba3e25717850c26c\n9cd0d89d");
  kestrel_buffer_clear(&b);
}

// One step of a writer's work.
using write_step = std::function<void(sexp_output *)>;

void put_text(sexp_output *output, sexp_syntax mode, const std::string &s) {
  kestrel_buffer b = buffer_of(s);
  sexp_put_string(output, mode, &b);
  kestrel_buffer_clear(&b);
}

// Runs `steps` on a writer over a stream in `mode`, at width 20, hashing
// with SHA-1 when `hashing`; returns what had reached the stream's file
// after each step. With `flush`, the stream is flushed after every step,
// so the result is everything written up to there.
std::vector<std::string> run_steps(stream_mode mode,
                                   const std::vector<write_step> &steps,
                                   bool hashing, bool flush) {
  stream_sink sink;
  FILE *stream = open_sink(&sink, mode);
  sexp_output output;
  sexp_output_init(&output, stream, 20, 0);
  std::vector<uint8_t> context(kestrel_sha1.context_size);
  if (hashing)
    sexp_output_hash_init(&output, &kestrel_sha1, context.data());
  std::vector<std::string> seen;
  for (const write_step &step : steps) {
    step(&output);
    if (flush)
      fflush(stream);
    seen.push_back(sink.data);
  }
  fclose(stream);
  seen.push_back(sink.data);
  return seen;
}

// Writers in every buffering mode give the bytes of the fully buffered
// one; an unbuffered stream has every byte at once, and a line-buffered
// one every line as soon as its line feed is written, as putc would give
// them.
TEST(OutputTest, EveryBufferingMode) {
  const std::string binary(300, '\xfe');
  const std::vector<write_step> steps = {
      // One pending byte, then a string longer than any stream buffer.
      [](sexp_output *o) { sexp_put_char(o, '('); },
      [](sexp_output *o) {
        put_text(o, SEXP_SYNTAX_ADVANCED, std::string(100000, 'a'));
      },
      [](sexp_output *o) { sexp_put_newline(o, 3); },
      // Many short strings, each by the short-string copy.
      [](sexp_output *o) {
        for (int i = 0; i < 3000; i++)
          put_text(o, SEXP_SYNTAX_CANONICAL, std::string(1 + i % 9, 'b'));
      },
      [](sexp_output *o) { sexp_put_newline(o, 0); },
      [](sexp_output *o) {
        put_text(o, SEXP_SYNTAX_ADVANCED,
                 "a \"quoted\\ string\n" + std::string(5000, 'q'));
      },
      // An indent longer than one piece of room, then coded lines.
      [](sexp_output *o) { sexp_put_newline(o, 45); },
      [&](sexp_output *o) { put_text(o, SEXP_SYNTAX_ADVANCED, binary); },
      [](sexp_output *o) { sexp_put_soft_newline(o, 2); },
      [](sexp_output *o) { sexp_put_newline(o, 7); },
      [&](sexp_output *o) {
        sexp_put_code_start(o, &kestrel_base16);
        sexp_put_data(o, static_cast<uint32_t>(binary.size()),
                      reinterpret_cast<const uint8_t *>(binary.data()));
        sexp_put_code_end(o);
      },
      // A transport section holding many short strings.
      [](sexp_output *o) {
        sexp_put_newline(o, 0);
        sexp_put_char(o, '{');
        sexp_put_code_start(o, &kestrel_base64);
        for (int i = 0; i < 500; i++)
          put_text(o, SEXP_SYNTAX_CANONICAL, "xyz");
        sexp_put_code_end(o);
        sexp_put_char(o, '}');
      },
      [](sexp_output *o) { sexp_put_newline(o, 0); },
  };
  for (bool hashing : {false, true}) {
    // Hashing, a digest line follows every step.
    std::vector<write_step> run;
    for (const write_step &step : steps) {
      run.push_back(step);
      if (hashing)
        run.push_back([](sexp_output *o) {
          sexp_put_digest(o);
          sexp_put_newline(o, 0);
        });
    }
    std::vector<std::string> full =
        run_steps(STREAM_FULLY_BUFFERED, run, hashing, true);
    ASSERT_GT(full.back().size(), hashing ? 100u : 100000u);
    for (stream_mode mode : stream_modes) {
      SCOPED_TRACE(testing::Message()
                   << stream_mode_names[mode] << (hashing ? ", hashing" : ""));
      std::vector<std::string> seen = run_steps(mode, run, hashing, false);
      EXPECT_EQ(seen.back(), full.back());
      for (size_t i = 0; i < run.size(); i++) {
        SCOPED_TRACE(testing::Message() << "after step " << i);
        const std::string &written = full[i];
        if (mode == STREAM_UNBUFFERED) {
          EXPECT_EQ(seen[i], written);
        } else if (mode == STREAM_LINE_BUFFERED) {
          // Everything through the last line feed, and no more than was
          // written.
          size_t lines = written.rfind('\n') + 1; // 0 when there is none
          EXPECT_GE(seen[i].size(), lines);
          EXPECT_EQ(seen[i], written.substr(0, seen[i].size()));
        }
      }
    }
  }
}

} // namespace
