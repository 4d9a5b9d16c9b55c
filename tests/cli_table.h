// Command-line tables: each row runs a built program once and states
// exactly what it must write on each stream and how it must end.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/run_program.h"

struct cli_row {
  const char *name;
  std::vector<std::string> args;
  std::string input;
  std::string out;
  std::string err;
  int status;
  const char *output_path = nullptr;
  const char *input_path = nullptr;
  std::vector<std::string> environment = {};
  unsigned open_files = 0; // the most descriptors the run may open; 0: any
};

// Names the row in failure messages and test lists.
inline void PrintTo(const cli_row &row, std::ostream *os) { *os << row.name; }

inline std::string cli_row_name(const testing::TestParamInfo<cli_row> &info) {
  return info.param.name;
}

// Runs `program` as the row says, in `directory` when one is given, and
// compares standard output, standard error and the exit status with it.
inline void expect_cli_row(const char *program, const cli_row &row,
                           const char *directory = nullptr) {
  program_setup setup;
  setup.input = row.input;
  setup.input_path = row.input_path;
  setup.output_path = row.output_path;
  setup.directory = directory;
  setup.environment = row.environment;
  setup.open_files = row.open_files;
  program_result r = run_program(program, row.args, setup);
  EXPECT_EQ(r.out, row.out);
  EXPECT_EQ(r.err, row.err);
  EXPECT_EQ(r.status, row.status);
}
