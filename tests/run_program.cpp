/*
 * Runs a program as a child process, with its streams on pipes or on a pseudo-terminal, and
 * gathers its output and exit status for a test to compare. Both runners build argv before they
 * fork, set up descriptors and limits between fork and exec, and close the ends they do not use.
 * They then serve the descriptors from one poll loop and reap the child after it. System call
 * failures checked in the parent throw, while a checked set-up step that fails in the child exits
 * with 126 and a failed exec with 127. The remaining helpers make scratch directories and read or
 * write whole files.
 */
#include "tests/run_program.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Reads errno, so it has to be called before another library call can change it. It is used in the
// parent only: a forked child leaves through _exit, since an exception there would unwind into a
// second copy of the test.
[[noreturn]] void fail(const char *what) {
  throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

// In the child: puts `fd` in place of `target`, or opens `path` there.
void redirect(int target, int fd, const char *path, int flags) {
  // A path takes precedence over the descriptor; the mode matters only when the flags include
  // O_CREAT.
  if (path != nullptr) {
    fd = open(path, flags, 0666);
    if (fd < 0)
      _exit(126);
  }
  // When the descriptor already has the target's number, dup2 would do nothing and the close would
  // then shut the stream itself.
  if (fd >= 0 && fd != target) {
    dup2(fd, target);
    close(fd);
  }
}

// fork, with the child's SIGPIPE, SIGINT and SIGQUIT back to their
// defaults (a test run in the background of a script inherits the last
// two ignored) and POSIXLY_CORRECT unset, as a program started from an
// interactive shell would have them.
pid_t fork_child() {
  pid_t pid = fork();
  if (pid < 0)
    fail("fork");
  if (pid == 0) {
    // An ignored signal stays ignored across exec, and both runners ignore SIGPIPE before they
    // fork. Without this the program would see EPIPE on a closed pipe instead of dying of the
    // signal.
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT})
      signal(sig, SIG_DFL);
    unsetenv("POSIXLY_CORRECT");
  }
  return pid;
}

// Waits until process `pid` has stopped, as its state in /proc says, or
// `seconds` have passed.
void wait_stopped(pid_t pid, unsigned seconds) {
  std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  // One try every 10 ms makes 100 tries a second. Running out of tries is not reported to the
  // caller.
  for (unsigned tries = 0; tries < 100 * seconds; tries++) {
    FILE *f = fopen(stat.c_str(), "r");
    char line[512] = "";
    if (f != nullptr) {
      if (fgets(line, sizeof line, f) == nullptr)
        line[0] = 0;
      fclose(f);
    }
    // The state letter follows the command name, which stands in parentheses and may itself hold
    // spaces or parentheses, so the search is for the last one: "7 (a) b) T" gives T. An
    // unreadable file leaves the line empty and counts as not stopped.
    const char *state = strrchr(line, ')');
    if (state != nullptr && state[1] == ' ' && state[2] == 'T')
      return;
    usleep(10000);
  }
}

// argv for `path` with `args`: argv[0] is the last component of `path`.
struct program_arguments {
  // argv points into this string and into the caller's args, so the object must stay where it was
  // built and args must outlive it.
  std::string name;
  std::vector<char *> argv;
  program_arguments(const std::string &path,
                    const std::vector<std::string> &args)
      : name(path.substr(path.rfind('/') + 1)) {
    argv.push_back(name.data());
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
  }
};

} // namespace

// Serves input, output and errors together, so a program blocked on one pipe is not left waiting
// while the parent is busy with another. SIGPIPE stays ignored in the calling process afterwards.
program_result run_program(const std::string &path,
                           const std::vector<std::string> &args,
                           const program_setup &setup) {
  // A child that exits without reading its input must not kill us.
  signal(SIGPIPE, SIG_IGN);

  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
    fail("pipe");

  program_arguments arguments(path, args);
  std::vector<char *> &argv = arguments.argv;

  pid_t pid = fork_child();
  if (pid == 0) {
    if (setup.new_session && setsid() < 0)
      _exit(126);
    // putenv keeps the pointer rather than a copy; the strings live in the child's copy of setup
    // until exec.
    for (const std::string &setting : setup.environment)
      putenv(const_cast<char *>(setting.c_str()));
    if (setup.directory != nullptr && chdir(setup.directory) != 0)
      _exit(126);
    if (setup.cpu_seconds != 0) {
      // The soft limit raises SIGXCPU and the hard one, a second later, SIGKILL: a setting of 2
      // gives limits of 2 and 3 seconds of processor time.
      rlimit cpu{setup.cpu_seconds, setup.cpu_seconds + 1};
      if (setrlimit(RLIMIT_CPU, &cpu) != 0)
        _exit(126);
    }
    // If the child kept its own copy of the write end, its standard input would never reach end of
    // file.
    close(in[1]);
    close(out[0]);
    close(err[0]);
    redirect(0, setup.input_path ? -1 : in[0], setup.input_path, O_RDONLY);
    if (setup.input_path)
      close(in[0]);
    if (setup.close_output) {
      close(out[1]);
      close(1);
    } else {
      redirect(1, setup.output_path ? -1 : out[1], setup.output_path,
               O_WRONLY | O_CREAT | O_TRUNC);
      if (setup.output_path)
        close(out[1]);
    }
    redirect(2, err[1], nullptr, 0);
    if (setup.open_files != 0) {
      // Only the three streams stay open, as from a shell, whatever the
      // test's runner left open, so that the limit means the same to all.
      rlimit files{setup.open_files, setup.open_files};
      if (close_range(3, ~0U, 0) != 0 || setrlimit(RLIMIT_NOFILE, &files) != 0)
        _exit(126);
    }
    if (setup.one_core) {
      // Pins the child to the core it is running on, or to core 0 if sched_getcpu fails with -1.
      // The mask survives exec and is inherited by the program's threads.
      cpu_set_t core;
      CPU_ZERO(&core);
      CPU_SET(std::max(sched_getcpu(), 0), &core);
      if (sched_setaffinity(0, sizeof core, &core) != 0)
        _exit(126);
    }
    execv(path.c_str(), argv.data());
    _exit(127);
  }

  // While the parent held a write end of the output pipes, their reads would never report end of
  // file and the loop would not finish.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A blocking write of more than the pipe holds would stall here while the program may itself be
  // stalled on output nobody reads.
  fcntl(in[1], F_SETFL, O_NONBLOCK);

  program_result result{{}, {}, -1};
  size_t written = 0;
  int in_fd = in[1], out_fd = out[0], err_fd = err[0];
  // With nothing to write, closing at once gives the program an immediate end of file.
  if (setup.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  char chunk[65536];
  using clock = std::chrono::steady_clock;
  clock::time_point deadline =
      clock::now() + std::chrono::seconds(setup.wall_seconds);
  bool killed = false;
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3] = {
        {in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    // -1 waits without limit: when no wall time is set, and after the kill, when only the closing
    // of the pipes is awaited.
    int timeout = -1;
    if (setup.wall_seconds != 0 && !killed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - clock::now());
      timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    int ready = poll(fds, 3, timeout);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      fail("poll");
    }
    if (ready == 0) {
      // Out of time: the pipes close as the program dies.
      kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    if (in_fd >= 0 && fds[0].revents != 0) {
      ssize_t n = write(in_fd, setup.input.data() + written,
                        setup.input.size() - written);
      if (n > 0)
        written += static_cast<size_t>(n);
      // EAGAIN means a full pipe, to be tried again. Other errors, such as EPIPE from a program
      // that stopped reading, just end the input and do not fail the run.
      if (n < 0 && errno != EAGAIN) {
        close(in_fd);
        // poll skips entries with a negative descriptor, so -1 both marks a stream as done and
        // ends the loop once all three have it.
        in_fd = -1;
      } else if (written == setup.input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    if (out_fd >= 0 && fds[1].revents != 0) {
      // Never reads past the limit: with a limit of 100 and 60 bytes held, it asks for 40. On
      // reaching the limit the read end is closed, and the program's next write meets SIGPIPE.
      size_t want = setup.output_limit - result.out.size();
      ssize_t n =
          read(out_fd, chunk, want < sizeof chunk ? want : sizeof chunk);
      if (n > 0)
        result.out.append(chunk, static_cast<size_t>(n));
      if (n <= 0 || result.out.size() >= setup.output_limit) {
        close(out_fd);
        out_fd = -1;
      }
    }
    if (err_fd >= 0 && fds[2].revents != 0) {
      ssize_t n = read(err_fd, chunk, sizeof chunk);
      if (n > 0)
        result.err.append(chunk, static_cast<size_t>(n));
      else {
        close(err_fd);
        err_fd = -1;
      }
    }
  }

  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      fail("waitpid");
  // Death by a signal is reported as a shell does, so SIGKILL, number 9, gives 137.
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Plays the steps in order: each sends its input or its signal, then waits for its expected output
// if it has one. Each finished step adds one entry to both shown and echo, so the same index in
// the two refers to the same step.
terminal_result run_on_terminal(const std::string &path,
                                const std::vector<std::string> &args,
                                const std::vector<terminal_step> &steps,
                                bool input_on_terminal, unsigned wait_seconds,
                                bool echo) {
  signal(SIGPIPE, SIG_IGN);
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    fail("posix_openpt");
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0)
    fail("open terminal");
  termios mode;
  if (tcgetattr(slave, &mode) != 0)
    fail("tcgetattr");
  // With input on the terminal, line editing and signal characters stay as they were, and only
  // output processing is turned off, so a line feed is not turned into carriage return and line
  // feed. Otherwise the terminal is fully raw.
  if (input_on_terminal) {
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHONL);
    if (!echo)
      mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  } else {
    cfmakeraw(&mode);
  }
  if (tcsetattr(slave, TCSANOW, &mode) != 0)
    fail("tcsetattr");
  int in[2], err[2], report[2];
  if (pipe(in) != 0 || pipe(err) != 0 || pipe(report) != 0)
    fail("pipe");
  program_arguments arguments(path, args);

  // The program runs as a shell runs a command: the foreground job of a
  // session whose leader owns the terminal and waits for it, and ends as
  // it ended. So its process group is not orphaned, and a stop signal
  // stops it.
  pid_t pid = fork_child();
  if (pid == 0) {
    // A new session has no controlling terminal, which is what lets its leader claim this one.
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0)
      _exit(126);
    pid_t job = fork();
    if (job == 0) {
      // The leader makes the same call for the job, so the group exists whichever of the two
      // processes runs first.
      setpgid(0, 0);
      // The job's group is still in the background here, and tcsetpgrp from there raises SIGTTOU,
      // which would stop it. The default is put back because exec would preserve the ignoring.
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(slave, getpid());
      signal(SIGTTOU, SIG_DFL);
      rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      dup2(input_on_terminal ? slave : in[0], 0);
      dup2(slave, 1);
      dup2(err[1], 2);
      for (int fd :
           {master, slave, in[0], in[1], err[0], err[1], report[0], report[1]})
        close(fd);
      execv(path.c_str(), arguments.argv.data());
      _exit(127);
    }
    if (job < 0)
      _exit(126);
    setpgid(job, job);
    // The job is the leader's child, so the parent can learn its pid only through this pipe.
    if (write(report[1], &job, sizeof job) != sizeof job)
      _exit(126);
    for (int fd :
         {master, slave, in[0], in[1], err[0], err[1], report[0], report[1]})
      close(fd);
    int status;
    while (waitpid(job, &status, 0) < 0)
      if (errno != EINTR)
        _exit(126);
    // The leader dies of the same signal as the job, so the parent's waitpid sees what a direct
    // parent would have seen. It sets its own core limit because the job's applied only to the
    // job.
    if (WIFSIGNALED(status)) {
      rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      signal(WTERMSIG(status), SIG_DFL);
      kill(getpid(), WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
  }
  close(slave);
  close(in[0]);
  close(err[1]);
  // With this copy closed, a leader that exits before reporting gives the read below an end of
  // file instead of a hang.
  close(report[1]);
  // The job's pid, or the leader's when it could not start one (kill must
  // never be handed -1, which is every process).
  pid_t job = pid;
  if (read(report[0], &job, sizeof job) != sizeof job || job <= 0)
    job = pid;
  close(report[0]);
  int in_fd = input_on_terminal ? master : in[1];
  if (input_on_terminal)
    close(in[1]);
  // On the terminal this is the master, which is also read from, so the reads below can return
  // EAGAIN too.
  fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);

  terminal_result result{{{}, {}, -1}, {}, {}, false, {}};
  std::string &out = result.run.out;
  // The index of the current step, and how many bytes of its input have been sent.
  size_t step = 0, written = 0;
  bool waiting = false, input_open = true;
  // In line mode the terminal turns this character into an end of file for the reader; the master
  // has to stay open for the output, so closing it cannot serve that purpose.
  std::string end_of_file(1, static_cast<char>(mode.c_cc[VEOF]));
  using clock = std::chrono::steady_clock;
  // The whole run gets four times the wait of one step: 10 seconds a step makes 40 in all.
  clock::time_point wait_end{},
      deadline = clock::now() + std::chrono::seconds(4 * wait_seconds);
  bool killed = false;
  int out_fd = master, err_fd = err[0];
  // The master shares the terminal's settings.
  auto echoes = [&] {
    termios now;
    return tcgetattr(master, &now) == 0 && (now.c_lflag & ECHO) != 0;
  };
  size_t echo_waited = SIZE_MAX; // the step that waited for echo off
  while (out_fd >= 0 || err_fd >= 0) {
    // A step that waits for echo to go off does so once, before its signal
    // or the first byte of its input.
    if (!waiting && step < steps.size() && written == 0 &&
        steps[step].after_echo_off && echo_waited != step) {
      auto echo_wait_end = clock::now() + std::chrono::seconds(wait_seconds);
      while (echoes() && clock::now() < echo_wait_end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      echo_waited = step;
    }
    // A step that signals the program: sent at once, a stop waited for.
    if (!waiting && step < steps.size() && steps[step].signal != 0) {
      // A step with a signal never has its input written: it is finished here or goes on to wait
      // for output. Waiting for the stop makes the echo state recorded next that of the stopped
      // program.
      int sig = steps[step].signal;
      result.echo_before_signal.push_back(echoes());
      kill(job, sig);
      if (sig == SIGTSTP)
        wait_stopped(job, wait_seconds);
      if (steps[step].shown.empty()) {
        result.echo.push_back(echoes());
        result.shown.push_back(true);
        step++;
      } else {
        waiting = true;
        wait_end = clock::now() + std::chrono::seconds(wait_seconds);
      }
      continue;
    }
    // The input to write now: the step's rest, or the end of the input.
    const std::string *piece = nullptr;
    if (input_open && !waiting)
      piece = step < steps.size() ? &steps[step].input
              : input_on_terminal ? &end_of_file
                                  : nullptr;
    // Without a terminal, the end of the steps is told to the program by closing the pipe.
    if (input_open && !waiting && piece == nullptr) {
      close(in_fd);
      input_open = false;
    }
    bool writing = piece != nullptr;
    pollfd fds[3] = {
        {out_fd, POLLIN, 0},
        {err_fd, POLLIN, 0},
        {input_on_terminal ? -1 : (writing ? in_fd : -1), POLLOUT, 0}};
    // The master serves both directions, so writing is asked for on its one entry and the third
    // stays unused.
    if (input_on_terminal && writing)
      fds[0].events |= POLLOUT;
    clock::time_point until = waiting ? wait_end : deadline;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - clock::now());
    int ready =
        poll(fds, 3, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      fail("poll");
    }
    // An expected output that does not come in time is recorded as not shown, and the run goes on
    // with the next step.
    if (waiting && clock::now() >= wait_end) {
      result.shown.push_back(false);
      if (result.echo.size() < result.shown.size())
        result.echo.push_back(echoes());
      waiting = false;
      step++;
      continue;
    }
    // The overall deadline has passed. The job and its leader are killed, and the loop gets five
    // more seconds to drain what is left before it gives up.
    if (ready == 0 && !waiting) {
      if (killed)
        break;
      kill(job, SIGKILL);
      kill(pid, SIGKILL);
      killed = true;
      deadline = clock::now() + std::chrono::seconds(5);
      continue;
    }
    if (writing && ((fds[0].revents & POLLOUT) || fds[2].revents)) {
      ssize_t n =
          write(in_fd, piece->data() + written, piece->size() - written);
      if (n > 0)
        written += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN) {
        // The master is kept open after a failed write, since output is still read from it.
        if (!input_on_terminal)
          close(in_fd);
        // No more input is sent, but steps that carry a signal are still played.
        input_open = false;
      } else if (written == piece->size()) {
        written = 0;
        if (step >= steps.size()) {
          input_open = false; // the end-of-file character is written
        } else if (steps[step].shown.empty()) {
          result.shown.push_back(true);
          result.echo.push_back(echoes());
          step++;
        } else {
          waiting = true;
          wait_end = clock::now() + std::chrono::seconds(wait_seconds);
        }
      }
    }
    if (out_fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char chunk[65536];
      ssize_t n = read(out_fd, chunk, sizeof chunk);
      if (n > 0) {
        out.append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        // EIO: every descriptor of the terminal's program side is closed.
        out_fd = -1;
      }
    }
    // The expected text is compared with the start of all output since the run began, not with
    // what is new. If one step shows "a" and the next adds "b", the second must expect "ab".
    if (waiting &&
        out.compare(0, steps[step].shown.size(), steps[step].shown) == 0) {
      result.shown.push_back(true);
      if (result.echo.size() < result.shown.size())
        result.echo.push_back(echoes());
      waiting = false;
      step++;
    }
    if (err_fd >= 0 && fds[1].revents != 0) {
      char chunk[4096];
      ssize_t n = read(err_fd, chunk, sizeof chunk);
      if (n > 0) {
        result.run.err.append(chunk, static_cast<size_t>(n));
      } else {
        close(err_fd);
        err_fd = -1;
      }
    }
  }
  if (input_open && !input_on_terminal)
    close(in_fd);
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      fail("waitpid");
  // The setting is read through the master, so this must come before it is closed.
  result.echo_at_end = echoes();
  close(master);
  result.run.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

temp_dir::temp_dir() {
  const char *base = getenv("TMPDIR");
  path = std::string(base ? base : "/tmp") + "/kestrel-test-XXXXXX";
  // mkdtemp replaces the X's in place, so path then holds the real name.
  if (mkdtemp(path.data()) == nullptr)
    fail("mkdtemp");
}

temp_dir::~temp_dir() {
  // FTW_DEPTH visits a directory after its contents, since only an empty one can be removed.
  // FTW_PHYS does not follow symbolic links, so a link is removed and its target left alone. A
  // removal that fails stops the walk, and nothing is thrown from the destructor.
  nftw(
      path.c_str(),
      [](const char *name, const struct stat *, int, FTW *) {
        return remove(name);
      },
      16, FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string &path, const std::string &contents) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr)
    fail(path.c_str());
  fwrite(contents.data(), 1, contents.size(), f);
  // Buffered bytes may reach the file only at the close, so its result counts as well.
  if (fclose(f) != 0)
    fail(path.c_str());
}

std::string read_file(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    fail(path.c_str());
  std::string contents;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
    contents.append(chunk, n);
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart and must
  // be asked before fclose ends the stream.
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed)
    fail(path.c_str());
  return contents;
}
