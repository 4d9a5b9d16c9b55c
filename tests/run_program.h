// Runs a built program as a child process and collects what it did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct program_result {
  std::string out;
  std::string err;
  int status; // exit status, or 128 + the signal that ended it
};

struct program_setup {
  std::string input;                 // written to standard input
  const char *input_path = nullptr;  // or standard input opened from here
  const char *output_path = nullptr; // standard output opened here for writing
  bool close_output = false;         // standard output closed
  size_t output_limit = SIZE_MAX;    // read at most this much, then close
  const char *directory = nullptr;   // working directory of the program
  std::vector<std::string> environment; // NAME=VALUE settings added
  bool new_session = false;             // in a session of its own: no /dev/tty
  // Limits, 0 for none: CPU seconds, past which the kernel ends the
  // program with SIGXCPU, and seconds of real time, past which it is
  // killed with SIGKILL (a program that waits forever).
  unsigned cpu_seconds = 0;
  unsigned wall_seconds = 0;
  // The most descriptors the program may have open (RLIMIT_NOFILE), 0 for
  // no limit of the test's own; with a limit, the program inherits no
  // descriptor but its three streams.
  unsigned open_files = 0;
  bool one_core = false; // kept to the one core it starts on, threads and all
};

// Runs `path` with `args`; argv[0] is the last component of `path`, as a
// shell would give it. POSIXLY_CORRECT is unset unless `environment` sets
// it.
program_result run_program(const std::string &path,
                           const std::vector<std::string> &args,
                           const program_setup &setup = {});

// A fresh directory for a test's files, removed with its contents at the
// end of the scope.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  std::string path;
};

// Writes `contents` to `path`, replacing it.
void write_file(const std::string &path, const std::string &contents);

// The whole contents of the file at `path`.
std::string read_file(const std::string &path);

// One piece of the input of a run on a terminal, and what the terminal
// must show before the next piece is written.
struct terminal_step {
  std::string input;
  std::string shown; // a prefix of the output; empty: nothing to wait for
  // Sent to the program in place of the input, when not 0; after SIGTSTP
  // the step waits until the program has stopped.
  int signal = 0;
  // The input or signal is sent only once the terminal has stopped
  // echoing (the program has turned echo off for its prompt), or the wait
  // has passed.
  bool after_echo_off = false;
};

struct terminal_result {
  program_result run; // `out`: everything the terminal showed
  // For each step: its `shown` text was on the terminal before the next
  // piece of input was written, within the wait.
  std::vector<bool> shown;
  // For each step: whether the terminal echoed input once the step was
  // done (its text shown, or its stop signal taken); and at the end.
  std::vector<bool> echo;
  bool echo_at_end = false;
  // For each step that sends a signal: whether the terminal echoed just
  // before it was sent.
  std::vector<bool> echo_before_signal;
};

// Runs `path` with `args` and its standard output on a new
// pseudo-terminal, its controlling terminal (/dev/tty), as a user at a
// terminal would, with output processing
// off so that line feeds arrive as they were written; standard error is a
// pipe. Standard input is a pipe, or, with `input_on_terminal`, the same
// terminal, which edits lines but does not echo them, ended by its
// end-of-file character. Each step's input is written in turn; after a
// step that names output to wait for, the next one waits until the
// terminal shows it or `wait_seconds` have passed. With `echo` the
// terminal echoes what is typed until the program says otherwise.
terminal_result run_on_terminal(const std::string &path,
                                const std::vector<std::string> &args,
                                const std::vector<terminal_step> &steps,
                                bool input_on_terminal = false,
                                unsigned wait_seconds = 30, bool echo = false);
