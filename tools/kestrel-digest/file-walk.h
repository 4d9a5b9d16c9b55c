// The files a kestrel-digest run digests: the names on its command line,
// or with -r the regular files of the trees the named directories hold.
// The serial run and -j's workers take them from it one at a time, in the
// order they are printed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/kestrel-digest/named-file.h"

// Gives the names in order. Without `recursive`, each name as given. With
// it, a name that is a directory (a symbolic link to one is followed) is
// walked depth first: the entries of each directory, files and
// subdirectories together, in byte order of their names, each named by
// its directory's path, a slash and its own name. Inside a tree a
// symbolic link is neither followed nor given, and what is neither a
// regular file nor a directory is passed over with a note on standard
// error. A directory is read whole, and closed, before any of its entries
// is given, so the walk holds one descriptor at a time, however deep.
class file_walk {
public:
  file_walk(char *const *names, size_t count, bool recursive);
  file_walk(const file_walk &) = delete;
  file_walk &operator=(const file_walk &) = delete;

  // The next name, valid until the next call; false at the end. A
  // directory of a tree that cannot be opened or read is given too, with
  // `failure` cannot_open or cannot_read and `error` its errno, and the
  // walk ends after it; for every other name `failure` is `digested`.
  bool next(const char **name, file_outcome *failure, int *error);

  // The number of names the walk gives, when it knows it without walking
  // (the run is not recursive); else SIZE_MAX.
  size_t known_count() const;

private:
  struct entry {
    std::string name;
    unsigned char type; // readdir's d_type
  };
  // A directory being walked: its path and its entries, sorted.
  struct directory {
    std::string path;
    std::vector<entry> entries;
    size_t next = 0;
  };

  // Reads the directory at `path` onto the stack: 0, or errno with the
  // step that failed in `failure`. `named` follows a symbolic link.
  int enter(const std::string &path, bool named, file_outcome *failure);

  char *const *names_;
  size_t count_;
  size_t given_ = 0; // the command-line names taken
  bool recursive_;
  bool ended_ = false;
  std::vector<directory> stack_;
  std::string current_;
};
