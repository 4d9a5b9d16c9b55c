// key-recast's --output: the new file, its removal on every way out that
// is not a commit, and the commit.
#include "tools/key-recast-output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tools/misc.h"

namespace {

// The new file's name while it may have to be removed; empty otherwise.
// A signal handler reads it, so it is set up before the handlers are.
char pending[PATH_MAX + 16];
const char *target = nullptr;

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

} // namespace

void output_file_open(const char *path) {
  if (strlen(path) > PATH_MAX)
    die("Cannot create `%s': %s.\n", path, strerror(ENAMETOOLONG));
  char name[sizeof pending];
  snprintf(name, sizeof name, "%s.XXXXXX", path);
  // mkstemp makes the file with mode 0600.
  int fd = mkstemp(name);
  if (fd < 0)
    die("Cannot create a file beside `%s': %s.\n", path, strerror(errno));
  memcpy(pending, name, sizeof pending);
  target = path;
  atexit(remove_pending);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ})
    sigaction(s, &action, nullptr);
  if (fflush(stdout) != 0 || dup2(fd, STDOUT_FILENO) < 0)
    die("Cannot write `%s': %s.\n", name, strerror(errno));
  close(fd);
}

bool output_file_commit() {
  const char *failed = nullptr;
  if (fflush(stdout) != 0 || ferror(stdout))
    failed = "Write failed: %s.\n";
  else if (fsync(STDOUT_FILENO) != 0)
    failed = "Write failed: %s.\n";
  else if (rename(pending, target) != 0)
    failed = "Cannot replace `%s': %s.\n";
  if (failed != nullptr) {
    int error = errno;
    if (strchr(failed, '`') != nullptr)
      werror(failed, target, strerror(error));
    else
      werror(failed, strerror(error));
    remove_pending();
    return false;
  }
  pending[0] = 0;
  return true;
}
