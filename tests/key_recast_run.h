// key-recast run as its tests run it: in a session of its own, so that it
// has no terminal to ask a passphrase at, with `input` on standard input
// and, when given, a limit of CPU seconds. For test programs built with
// the path of key-recast in KEY_RECAST.
#pragma once

#include <string>
#include <vector>

#include "tests/run_program.h"

inline program_result recast(const std::vector<std::string> &args,
                             const std::string &input = "",
                             unsigned cpu_seconds = 0) {
  program_setup setup;
  setup.input = input;
  setup.new_session = true;
  setup.cpu_seconds = cpu_seconds;
  return run_program(KEY_RECAST, args, setup);
}
