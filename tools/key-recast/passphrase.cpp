// key-recast's passphrase source: the file, the terminal, and wiping.
#include "tools/key-recast/passphrase.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cryptolib/osprey.h"
#include "tools/misc.h"

namespace {

// The most a passphrase may hold: it is read into room set aside at once,
// so that no copy is left behind by a reallocation.
constexpr uint32_t max_passphrase = 4096;

// The terminal while the prompt has its echo off, for the handlers below:
// its descriptor, its settings before and during the prompt, and whether
// a stop and continue asks for the prompt again.
int prompt_tty = -1;
termios prompt_saved, prompt_quiet;
volatile sig_atomic_t prompt_again = 0;

void on_fatal_signal(int signal_number);
void on_stop_signal(int signal_number);

// The signals caught while echo is off, and what they did before.
struct prompt_signal {
  int number;
  void (*handler)(int);
  struct sigaction previous;
};
prompt_signal prompt_signals[] = {
    {SIGINT, on_fatal_signal, {}},  {SIGTERM, on_fatal_signal, {}},
    {SIGQUIT, on_fatal_signal, {}}, {SIGHUP, on_fatal_signal, {}},
    {SIGTSTP, on_stop_signal, {}},  {SIGTTIN, on_stop_signal, {}},
    {SIGTTOU, on_stop_signal, {}},
};

// A fatal signal restores the terminal, then takes the action it had
// before the prompt (the default, or --output's clean-up) once this
// handler returns.
void on_fatal_signal(int signal_number) {
  int saved_errno = errno;
  tcsetattr(prompt_tty, TCSAFLUSH, &prompt_saved);
  for (const prompt_signal &s : prompt_signals)
    if (s.number == signal_number)
      sigaction(signal_number, &s.previous, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

// A stop restores the terminal and stops; once continued, echo goes off
// again and the prompt is asked anew.
void on_stop_signal(int signal_number) {
  int saved_errno = errno;
  tcsetattr(prompt_tty, TCSAFLUSH, &prompt_saved);
  struct sigaction here, stop;
  memset(&stop, 0, sizeof stop);
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(signal_number, &stop, &here);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number); // stopped here until continued
  sigaction(signal_number, &here, nullptr);
  tcsetattr(prompt_tty, TCSAFLUSH, &prompt_quiet);
  prompt_again = 1;
  errno = saved_errno;
}

// Installs the handlers for the time echo is off, or puts back what was
// there; a signal that was ignored stays ignored. Each handler runs with
// the others blocked.
void catch_prompt_signals(bool on) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  for (const prompt_signal &s : prompt_signals)
    sigaddset(&action.sa_mask, s.number);
  for (prompt_signal &s : prompt_signals) {
    action.sa_handler = s.handler;
    if (!on)
      sigaction(s.number, &s.previous, nullptr);
    else if (sigaction(s.number, &action, &s.previous) == 0 &&
             s.previous.sa_handler == SIG_IGN)
      sigaction(s.number, &s.previous, nullptr);
  }
}

// Reads one line, without its line feed and a carriage return before it,
// into the passphrase's room; `*line` tells whether there was one (an
// empty line is one, the end of the input at once is none). 0 on success,
// else an errno; EINTR when a stop and continue asks for the prompt again.
// With `waiting`, the prompt's signals are blocked but while it waits for
// a byte, with that mask: so a stop that comes at any moment after the
// prompt, also before the wait, asks it again.
int read_passphrase_line(int fd, kestrel_buffer *text, bool *line = nullptr,
                         const sigset_t *waiting = nullptr) {
  kestrel_buffer_reset(text);
  if (line != nullptr)
    *line = false;
  if (!kestrel_buffer_reserve(text, max_passphrase))
    return ENOMEM;
  for (;;) {
    uint8_t c;
    if (waiting != nullptr) {
      pollfd p = {fd, POLLIN, 0};
      if (ppoll(&p, 1, nullptr, waiting) < 0) {
        if (errno != EINTR)
          return errno;
        if (prompt_again)
          return EINTR;
        continue;
      }
    }
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR && prompt_again)
      return EINTR;
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    if (n > 0 && line != nullptr)
      *line = true;
    if (n == 0 || c == '\n')
      break;
    if (text->size == max_passphrase)
      return EFBIG;
    text->contents[text->size++] = c;
  }
  if (text->size > 0 && text->contents[text->size - 1] == '\r')
    text->size--;
  return 0;
}

// Reports what stopped the read of a passphrase from `source`.
void report_read_error(const char *source, int error) {
  if (error == EFBIG)
    werror("Passphrase in `%s' is longer than %u bytes.\n", source,
           max_passphrase);
  else
    werror("Cannot read passphrase from `%s': %s\n", source, strerror(error));
}

} // namespace

void key_passphrase_init(key_passphrase *passphrase, const char *file) {
  passphrase->file = file;
  passphrase->known = false;
  kestrel_buffer_init_realloc(&passphrase->text, nullptr, kestrel_xrealloc);
}

// kestrel_xrealloc clears the passphrase's room as it frees it.
void key_passphrase_clear(key_passphrase *passphrase) {
  kestrel_buffer_clear(&passphrase->text);
}

const kestrel_buffer *key_passphrase_get(key_passphrase *passphrase,
                                         const char *label, const char *name) {
  if (passphrase == nullptr) {
    werror("Encrypted key `%s' needs a passphrase: use "
           "--passphrase-file=FILE.\n",
           label);
    return nullptr;
  }
  if (passphrase->known)
    return &passphrase->text;
  if (passphrase->file != nullptr) {
    int fd = open(passphrase->file, O_RDONLY | O_CLOEXEC);
    bool line = false;
    int error =
        fd < 0 ? errno : read_passphrase_line(fd, &passphrase->text, &line);
    if (fd >= 0)
      close(fd);
    if (error != 0) {
      report_read_error(passphrase->file, error);
      return nullptr;
    }
    // An empty first line is the empty passphrase; a file without a line
    // has none.
    if (!line) {
      werror("Empty passphrase in `%s'.\n", passphrase->file);
      return nullptr;
    }
    passphrase->known = true;
    return &passphrase->text;
  }
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    werror("Encrypted key `%s' needs a passphrase: use "
           "--passphrase-file=FILE.\n",
           label);
    return nullptr;
  }
  auto ask = [&](const char *before) {
    dprintf(tty, "%sPassphrase for `%s' in %s: ", before, label, name);
  };
  // While echo is off, signals restore the terminal before they act; a
  // stop and continue asks again, as readpassphrase(3) does. Echo goes
  // off, discarding what was typed before, ahead of the prompt: what is
  // typed once the prompt shows is kept.
  bool echo_off = tcgetattr(tty, &prompt_saved) == 0;
  sigset_t waiting;
  if (echo_off) {
    // The signals wait until the read waits for input (above).
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const prompt_signal &s : prompt_signals)
      sigaddset(&blocked, s.number);
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    prompt_tty = tty;
    prompt_quiet = prompt_saved;
    prompt_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    prompt_again = 0;
    catch_prompt_signals(true);
    tcsetattr(tty, TCSAFLUSH, &prompt_quiet);
  }
  ask("");
  int error;
  while ((error = read_passphrase_line(tty, &passphrase->text, nullptr,
                                       echo_off ? &waiting : nullptr)) ==
         EINTR) {
    prompt_again = 0;
    ask("\n");
  }
  if (echo_off) {
    tcsetattr(tty, TCSAFLUSH, &prompt_saved);
    catch_prompt_signals(false);
    prompt_tty = -1;
    sigprocmask(SIG_SETMASK, &waiting, nullptr);
  }
  dprintf(tty, "\n");
  close(tty);
  if (error != 0) {
    report_read_error("/dev/tty", error);
    return nullptr;
  }
  passphrase->known = true;
  return &passphrase->text;
}
