// Fuzz target for the grammars of the digest lists that kestrel-digest
// --check reads. The first byte chooses the algorithm a line must be of
// (none, or one of the table's) and the grammar; the rest is one line.
// A line taken must name a file inside itself and hold no more digest
// bytes than its algorithm gives; a line of kestrel-digest's own form must
// read as it would be printed again.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cryptolib/check.h"
#include "cryptolib/kestrel.h"
#include "fuzz/fuzz_target.h"
#include "tools/kestrel-digest/digest-lines.h"

namespace {

const hash_algorithm *find(const char *name) {
  for (const hash_algorithm *const *a = kestrel_hashes; *a != nullptr; a++)
    if (strcmp((*a)->name, name) == 0)
      return *a;
  return nullptr;
}

// The digest as kestrel-digest prints it: groups of sixteen digits, and
// the algorithm's name.
std::string printed(const digest_line &line) {
  std::string out;
  static const char digits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < line.length; i++) {
    if (i != 0 && i % 8 == 0)
      out += ' ';
    out += digits[line.digest[i] >> 4];
    out += digits[line.digest[i] & 15];
  }
  return out + " " + line.algorithm->name;
}

std::string lower(std::string s) {
  for (char &c : s)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  size_t algorithms = 0;
  while (kestrel_hashes[algorithms] != nullptr)
    algorithms++;
  size_t pick = data[0] % (algorithms + 1);
  const hash_algorithm *only = pick == 0 ? nullptr : kestrel_hashes[pick - 1];
  bool own = data[0] / (algorithms + 1) % 2 == 0;
  // The line as the list reader hands it out: zero-terminated, in storage
  // the parser may cut up.
  std::string original(reinterpret_cast<const char *>(data + 1), size - 1);
  std::vector<char> line(original.begin(), original.end());
  line.push_back('\0');
  digest_line out;
  bool taken =
      own ? parse_digest_line(line.data(), original.size(), find, only, &out)
          : parse_other_line(line.data(), original.size(), only, &out);
  if (!taken)
    return 0;
  KESTREL_CHECK(out.algorithm != nullptr);
  KESTREL_CHECK(only == nullptr || out.algorithm == only);
  KESTREL_CHECK(out.length >= 1 && out.length <= out.algorithm->digest_size);
  KESTREL_CHECK(out.name >= line.data() &&
                out.name < line.data() + line.size());
  size_t name_length = strlen(out.name);
  KESTREL_CHECK(out.name + name_length < line.data() + line.size());
  if (own) {
    // NAME: DIGEST ALGORITHM, the digits of either case.
    std::string name(out.name, name_length);
    KESTREL_CHECK(out.name == line.data());
    KESTREL_CHECK(original.compare(0, name.size() + 2, name + ": ") == 0);
    KESTREL_CHECK(lower(original.substr(name.size() + 2)) ==
                  lower(printed(out)));
  }
  return 0;
}
