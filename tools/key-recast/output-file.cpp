// key-recast's --output: the new file, its removal on every way out that
// is not a commit, and the commit.
#include "tools/key-recast/output-file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/misc.h"

namespace {

// The new file's name while it may have to be removed; empty otherwise.
// A signal handler reads it, so it is set up before the handlers are.
char pending[PATH_MAX + 16];
const char *target = nullptr;

// Every signal whose default action ends the process and that a handler
// may catch: each removes the new file first.
constexpr int fatal_signals[] = {
    SIGABRT,   SIGALRM, SIGBUS,  SIGFPE,  SIGHUP,  SIGILL,    SIGINT,
    SIGIO,     SIGPIPE, SIGPROF, SIGQUIT, SIGSEGV, SIGSYS,    SIGTERM,
    SIGTRAP,   SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

void remove_pending() {
  if (pending[0] != 0)
    unlink(pending);
  pending[0] = 0;
}

void on_fatal_signal(int signal_number) {
  if (pending[0] != 0)
    unlink(pending);
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Catches every fatal signal that still has its default action. One the
// caller ignores stays ignored: with SIGXFSZ ignored, a write past the
// file size limit fails and is reported as a write error.
void catch_fatal_signals() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  for (int s : fatal_signals) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
      sigaction(s, &action, nullptr);
  }
}

// What stands at `path` if it may not be replaced: the message's reason,
// or null. The new file is renamed over a regular file only: renaming it
// over a device, FIFO or socket would put the keys where the name served
// something else, and over a symbolic link where the link did not point.
const char *unreplaceable(const char *path) {
  struct stat status;
  if (lstat(path, &status) != 0)
    return nullptr; // nothing there, or a failure the next step reports
  if (S_ISLNK(status.st_mode))
    return "a symbolic link";
  if (!S_ISREG(status.st_mode))
    return "not a regular file";
  return nullptr;
}

} // namespace

void output_file_open(const char *path) {
  if (const char *why = unreplaceable(path))
    die("Refusing to replace `%s': %s.\n", path, why);
  if (strlen(path) > PATH_MAX)
    die("Cannot create `%s': %s.\n", path, strerror(ENAMETOOLONG));
  char name[sizeof pending];
  snprintf(name, sizeof name, "%s.XXXXXX", path);
  // No signal between the file's making and its handlers: each would
  // leave it behind.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  // mkstemp makes the file with mode 0600.
  int fd = mkstemp(name);
  int error = errno;
  if (fd >= 0) {
    memcpy(pending, name, sizeof pending);
    target = path;
    atexit(remove_pending);
    catch_fatal_signals();
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0)
    die("Cannot create a file beside `%s': %s.\n", path, strerror(error));
  // With standard output closed, the new file has its descriptor already.
  if (fd != STDOUT_FILENO) {
    if (fflush(stdout) != 0 || dup2(fd, STDOUT_FILENO) < 0)
      die("Cannot write `%s': %s.\n", name, strerror(errno));
    close(fd);
  }
}

bool output_file_commit() {
  bool written =
      fflush(stdout) == 0 && !ferror(stdout) && fsync(STDOUT_FILENO) == 0;
  const char *why = written ? unreplaceable(target) : nullptr;
  bool renamed = written && why == nullptr && rename(pending, target) == 0;
  if (renamed) {
    pending[0] = 0;
    return true;
  }
  int error = errno;
  if (!written)
    werror("Write failed: %s.\n", strerror(error));
  else if (why != nullptr)
    werror("Refusing to replace `%s': %s.\n", target, why);
  else
    werror("Cannot replace `%s': %s.\n", target, strerror(error));
  remove_pending();
  return false;
}
