// key-recast's passphrase source: the file, the terminal, and wiping.
#include "tools/key-recast-passphrase.h"

#include <fcntl.h>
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

// Reads one line, without its line feed and a carriage return before it,
// into the passphrase's room. 0 on success, else an errno.
int read_passphrase_line(int fd, kestrel_buffer *text) {
  kestrel_buffer_reset(text);
  if (!kestrel_buffer_reserve(text, max_passphrase))
    return ENOMEM;
  for (;;) {
    uint8_t c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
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

void key_passphrase_clear(key_passphrase *passphrase) {
  if (passphrase->text.contents != nullptr)
    kestrel_wipe(passphrase->text.contents, passphrase->text.alloc);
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
    int error = fd < 0 ? errno : read_passphrase_line(fd, &passphrase->text);
    if (fd >= 0)
      close(fd);
    if (error != 0) {
      report_read_error(passphrase->file, error);
      return nullptr;
    }
    if (passphrase->text.size == 0) {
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
  dprintf(tty, "Passphrase for `%s' in %s: ", label, name);
  termios saved, quiet;
  bool echo_off = tcgetattr(tty, &saved) == 0;
  if (echo_off) {
    quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  int error = read_passphrase_line(tty, &passphrase->text);
  if (echo_off)
    tcsetattr(tty, TCSAFLUSH, &saved);
  dprintf(tty, "\n");
  close(tty);
  if (error != 0) {
    report_read_error("/dev/tty", error);
    return nullptr;
  }
  passphrase->known = true;
  return &passphrase->text;
}
