/*
 * Runs program code inside the fuzzer's process by pointing stdout and stderr at memory streams
 * and turning `die` into an exception. run_captured swaps these process-wide variables, calls the
 * body, catches run_ended and resets them before it collects the text, so runs must not be nested.
 * run_tree_recast supplies a body that parses options and converts an input stream, with a guard
 * that frees its records and stream when the exception unwinds.
 */
#include "fuzz/fuzz_support.h"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cryptolib/check.h"
#include "tools/misc.h"
#include "tools/tree-recast.h"

namespace {

int close_source(void *cookie) {
  delete static_cast<stream_source *>(cookie);
  return 0;
}

// Thrown by the die handler; caught where the run began.
struct run_ended {};

void end_run() { throw run_ended{}; }

// Frees what a run's conversion owns on every way out of it.
struct conversion_guard {
  FILE *stream = nullptr;
  conversion *records = nullptr;

  // Either pointer is still null if the run ended before it was set, for example in parse_options.
  ~conversion_guard() {
    if (records)
      conversion_clear(records);
    if (stream)
      fclose(stream);
  }
};

} // namespace

// For 0x16 the low bits 10 pick output mode 2, the next bits 01 input mode 1, and bit 0x10 turns
// pushback on.
fuzz_streams streams_of(uint8_t byte) {
  return {stream_modes[byte & 3], stream_modes[byte >> 2 & 3],
          (byte & 0x10) != 0};
}

FILE *open_input(const uint8_t *data, size_t size, size_t step,
                 const fuzz_streams &streams) {
  auto *source = new stream_source{data, size, std::max<size_t>(step, 1)};
  FILE *stream =
      open_source(source, streams.input, streams.pushback, close_source);
  KESTREL_CHECK(stream);
  return stream;
}

fuzz_run run_captured(const std::function<bool()> &body,
                      const fuzz_streams &streams) {
  stream_sink out_sink;
  char *err_data = nullptr;
  size_t err_size = 0;
  FILE *out = open_sink(&out_sink, streams.output);
  FILE *err = open_memstream(&err_data, &err_size);
  KESTREL_CHECK(out && err);
  FILE *saved_out = stdout, *saved_err = stderr;
  stdout = out;
  stderr = err;
  die_handler = end_run;
  fuzz_run run{false, {}, {}};
  try {
    run.failed = !body();
  } catch (const run_ended &) {
    run.failed = true;
  }
  die_handler = nullptr;
  stdout = saved_out;
  stderr = saved_err;
  // Closing flushes the last bytes to the sink, and open_memstream settles err_data and err_size
  // only at a flush or close, so both results are read after this.
  fclose(out);
  fclose(err);
  run.out = std::move(out_sink.data);
  run.err.assign(err_data, err_size);
  free(err_data);
  KESTREL_CHECK(!run.failed || !run.err.empty());
  KESTREL_CHECK(run.err.empty() || run.err.back() == '\n');
  return run;
}

fuzz_run run_tree_recast(const std::vector<std::string> &args,
                         const uint8_t *data, size_t size, size_t step,
                         const fuzz_streams &streams) {
  return run_captured(
      [&] {
        std::vector<std::string> words{"tree-recast"};
        words.insert(words.end(), args.begin(), args.end());
        // The pointers lead into the strings of `words`, which must not grow from here on.
        std::vector<char *> argv;
        for (std::string &w : words)
          argv.push_back(w.data());
        argv.push_back(nullptr);
        conversion_options options;
        optind = 0; // getopt starts over
        parse_options(&options, static_cast<int>(words.size()), argv.data());

        conversion c;
        conversion_guard guard;
        guard.stream = open_input(data, size, step, streams);
        conversion_init(&c, &options, guard.stream, stdout);
        guard.records = &c;
        sexp_get_char(&c.input);
        convert_expressions(&options, &c.parser, &c.token, &c.output);
        return true;
      },
      streams);
}
