// key-recast's input a line at a time: one line, the whole stream, and the
// objects that run over many lines after their first (an RFC 4716 block,
// a PuTTY key file), read into the one buffer of the run.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cryptolib/buffer.h"
#include "tools/key-recast.h"

// Reports an input beyond what the buffer's 32 bits count: 0.
int fail_too_large();

// Appends one line. 1 for a line that ended in a line feed (kept in the
// buffer), 0 on failure, -1 at the end of input; the bytes of a last line
// without a line feed stay appended but are no line.
int read_line(kestrel_buffer *buffer, FILE *stream);

// Appends, in one piece, the whole lines the stream holds read ahead before
// the first line that holds `byte`: lines a caller would only pass over.
// False when the buffer would outgrow its 32 bits (reported).
bool read_lines_without(kestrel_buffer *buffer, FILE *stream, uint8_t byte);

// Appends every byte of the stream. 1 at the end of input, 0 on failure.
int read_file(kestrel_buffer *buffer, FILE *stream);

// The rest of an RFC 4716 block, after its BEGIN line: its header lines
// are dropped, its base64 lines up to the END line kept, and its comment
// after them. False on failure, reported.
bool read_ssh2_block(kestrel_buffer *buffer, FILE *stream, pem_object *object);

// The rest of a PuTTY key file whose first line is the buffer's, up to
// the line of its MAC (or the end of input, when the first line was the
// last one `more` says): the object is the whole text. False on failure,
// reported.
bool read_ppk_file(kestrel_buffer *buffer, FILE *stream, bool more,
                   pem_object *object);
