// key-recast's passphrase source: a line of the --passphrase-file, or one
// asked for at the terminal with echo off; read at its first use, kept for
// every encrypted object of the run, and wiped at the end.
#pragma once

#include "cryptolib/kestrel.h"

struct key_passphrase {
  const char *file; // --passphrase-file, or null to ask at /dev/tty
  bool known;
  // Read a byte at a time straight into this room, reserved once for the
  // longest passphrase, so that no other copy is left; the room is wiped
  // by key_passphrase_clear.
  kestrel_buffer text;
};

void key_passphrase_init(key_passphrase *passphrase, const char *file);
// Wipes the passphrase and frees its room.
void key_passphrase_clear(key_passphrase *passphrase);

// The run's passphrase, read from the file or asked for at the terminal
// at its first use, for the object with `label` in the input `name`. Null,
// with the message printed, when there is none.
const kestrel_buffer *key_passphrase_get(key_passphrase *passphrase,
                                         const char *label, const char *name);
