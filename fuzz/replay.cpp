// Runs a fuzz target over every file of the directories or files named on
// the command line, so that the corpus is replayed in ordinary builds.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace {

bool run_file(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    perror(path.c_str());
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
    data.insert(data.end(), chunk, chunk + n);
  bool ok = !ferror(f);
  fclose(f);
  if (ok)
    LLVMFuzzerTestOneInput(data.data(), data.size());
  return ok;
}

} // namespace

int main(int argc, char **argv) {
  int files = 0;
  for (int i = 1; i < argc; i++) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      perror(argv[i]);
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (!run_file(argv[i]))
        return 1;
      files++;
      continue;
    }
    DIR *dir = opendir(argv[i]);
    if (dir == nullptr) {
      perror(argv[i]);
      return 1;
    }
    while (dirent *e = readdir(dir)) {
      if (e->d_name[0] == '.')
        continue;
      if (!run_file(std::string(argv[i]) + "/" + e->d_name))
        return 1;
      files++;
    }
    closedir(dir);
  }
  printf("%d inputs replayed\n", files);
  return files > 0 ? 0 : 1;
}
