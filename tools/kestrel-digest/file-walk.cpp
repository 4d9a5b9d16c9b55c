// kestrel-digest's walk over the named files and, with -r, their trees.
#include "tools/kestrel-digest/file-walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "tools/misc.h"

namespace {

// readdir's d_type for what lstat found.
unsigned char type_of(mode_t mode) {
  if (S_ISREG(mode))
    return DT_REG;
  if (S_ISDIR(mode))
    return DT_DIR;
  if (S_ISLNK(mode))
    return DT_LNK;
  return DT_UNKNOWN; // only ever compared with the three above
}

// The path of an entry of the directory at `path`: one slash between,
// none added after a path that ends with one ("/", "dir/").
std::string join(const std::string &path, const std::string &name) {
  std::string joined;
  joined.reserve(path.size() + 1 + name.size());
  joined = path;
  if (joined.empty() || joined.back() != '/')
    joined += '/';
  joined += name;
  return joined;
}

} // namespace

file_walk::file_walk(char *const *names, size_t count, bool recursive)
    : names_(names), count_(count), recursive_(recursive) {}

size_t file_walk::known_count() const { return recursive_ ? SIZE_MAX : count_; }

int file_walk::enter(const std::string &path, bool named,
                     file_outcome *failure) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (named ? 0 : O_NOFOLLOW);
  int fd = open(path.c_str(), flags);
  DIR *listing = fd >= 0 ? fdopendir(fd) : nullptr;
  if (listing == nullptr) {
    int error = errno;
    if (fd >= 0)
      close(fd);
    *failure = file_outcome::cannot_open;
    return error;
  }
  directory read;
  read.path = path;
  errno = 0;
  while (const dirent *found = readdir(listing)) {
    const char *name = found->d_name;
    if (name[0] != '.' ||
        (name[1] != '\0' && (name[1] != '.' || name[2] != '\0')))
      read.entries.push_back({name, found->d_type});
    errno = 0;
  }
  int error = errno;
  closedir(listing);
  if (error != 0) {
    *failure = file_outcome::cannot_read;
    return error;
  }
  // std::string compares as memcmp does: byte order, unsigned.
  std::sort(read.entries.begin(), read.entries.end(),
            [](const entry &a, const entry &b) { return a.name < b.name; });
  stack_.push_back(std::move(read));
  return 0;
}

bool file_walk::next(const char **name, file_outcome *failure, int *error) {
  *failure = file_outcome::digested;
  *error = 0;
  while (!ended_) {
    if (stack_.empty()) {
      if (given_ == count_)
        return false;
      const char *named = names_[given_++];
      struct stat status;
      if (!recursive_ || stat(named, &status) != 0 ||
          !S_ISDIR(status.st_mode)) {
        *name = named; // what it is, its open will tell
        return true;
      }
      current_ = named;
    } else {
      directory &at = stack_.back();
      if (at.next == at.entries.size()) {
        stack_.pop_back();
        continue;
      }
      const entry &found = at.entries[at.next++];
      current_ = join(at.path, found.name);
      unsigned char type = found.type;
      struct stat status;
      // An entry lstat cannot find is given as a file: its open reports it.
      if (type == DT_UNKNOWN)
        type = lstat(current_.c_str(), &status) == 0 ? type_of(status.st_mode)
                                                     : uint8_t{DT_REG};
      if (type == DT_LNK)
        continue;
      if (type == DT_REG) {
        *name = current_.c_str();
        return true;
      }
      if (type != DT_DIR) {
        werror("Skipping `%s': neither a regular file nor a directory.\n",
               current_.c_str());
        continue;
      }
    }
    // current_ is a directory to walk.
    *error = enter(current_, stack_.empty(), failure);
    if (*error != 0) {
      ended_ = true;
      *name = current_.c_str();
      return true;
    }
  }
  return false;
}
