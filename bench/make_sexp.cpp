// Writes S-expression test input in the canonical syntax on standard
// output, repeatably:
//
//   make_sexp small BYTES   lists of short tokens and strings
//   make_sexp large BYTES   lists of one name and a 1 MiB binary string
//
// It writes whole expressions until at least BYTES have been written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

std::mt19937 random_bytes(20261220);

// Appends `s` as a verbatim string.
void put_verbatim(std::string *out, const std::string &s) {
  out->append(std::to_string(s.size()));
  out->push_back(':');
  out->append(s);
}

std::string word(unsigned length) {
  std::string s;
  for (unsigned i = 0; i < length; i++)
    s.push_back(static_cast<char>('a' + random_bytes() % 26));
  return s;
}

// One record of small lists: names, numbers and short strings.
void put_small_expression(std::string *out) {
  out->append("(5:entry(4:name");
  put_verbatim(out, word(3 + random_bytes() % 8));
  out->push_back(')');
  for (unsigned n = 1 + random_bytes() % 4; n > 0; n--) {
    out->push_back('(');
    put_verbatim(out, word(1 + random_bytes() % 5));
    put_verbatim(out, std::to_string(random_bytes() % 100000));
    out->push_back(')');
  }
  out->append("(5:flags1:a2:bc))");
}

void put_large_expression(std::string *out) {
  std::string data(1 << 20, '\0');
  for (char &c : data)
    c = static_cast<char>(random_bytes());
  out->append("(4:blob");
  put_verbatim(out, data);
  out->push_back(')');
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3 ||
      (strcmp(argv[1], "small") != 0 && strcmp(argv[1], "large") != 0)) {
    fputs("usage: make_sexp small|large BYTES\n", stderr);
    return 1;
  }
  bool small = strcmp(argv[1], "small") == 0;
  double want = atof(argv[2]);
  double written = 0;
  while (written < want) {
    std::string e;
    if (small)
      put_small_expression(&e);
    else
      put_large_expression(&e);
    fwrite(e.data(), 1, e.size(), stdout);
    written += static_cast<double>(e.size());
  }
  return fflush(stdout) != 0;
}
