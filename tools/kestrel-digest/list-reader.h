// kestrel-digest's reader of the lists that --check reads: a line at a
// time, through the descriptor, so that the caller can tell when the next
// line has not arrived yet.
#pragma once

#include <cstddef>

// Reads the lines of one descriptor, which it does not own, each ended by
// `end` (a line feed, or NUL for the lists -z writes). Memory grows with
// the longest line that has arrived, never with what is still to come.
class list_reader {
public:
  explicit list_reader(int fd, char end = '\n');
  ~list_reader();
  list_reader(const list_reader &) = delete;
  list_reader &operator=(const list_reader &) = delete;

  // The next line, as getline would give it but without its end
  // and zero-terminated in place (the last line may lack it);
  // valid until the next call. False at the end, or after a read failed,
  // when `error` holds its errno and the line it cut short is dropped.
  bool next(char **line, size_t *length);

  // Whether next() would wait: no whole line is held and the descriptor
  // has nothing to give now.
  bool would_wait();

  int error = 0;

private:
  // Reads more after what is held: false at the end or a failed read.
  bool fill();
  char *find_end();

  const int fd_;
  const char end_of_line_;
  char *buffer_;
  size_t room_;
  size_t start_ = 0, end_ = 0; // the bytes held, not yet given out
  size_t scanned_ = 0;         // from start_, searched for the end of a line
  bool at_end_ = false;
};
