// Writes S-expression test input on standard output, repeatably:
//
//   make_sexp small BYTES        lists of short tokens and strings
//   make_sexp large BYTES        lists of one name and a 1 MiB binary string
//   make_sexp binary BYTES       records whose atoms are about half binary
//                                strings of 1 to 64 bytes, the rest tokens
//                                and strings of words
//   make_sexp short BYTES        records of short strings: mostly 0 to 12
//                                bytes (tokens, empty strings, short binary
//                                strings), 1 to 6 atoms a list, one list
//                                inside each
//   make_sexp spaces BYTES       white space alone
//   make_sexp spaced BYTES       one list of two tokens far apart
//   make_sexp nested DEPTH       one list nested DEPTH deep, three items a
//                                level
//   make_sexp deep BYTES         lists nested 9,990 deep, a token opening
//                                each level, around a 40,000-byte string
//   make_sexp hints BYTES        lists nested 10,000 deep, a display hint
//                                opening each level
//   make_sexp spaced-hint BYTES  lists nested 9,990 deep, white space
//                                after each open and before each close,
//                                around a display hint
//
// small, large, binary, short, nested and hints are in the canonical
// syntax; converted
// to the advanced one, nested is mostly indentation. Each writes whole
// expressions until at least BYTES have been written; spaces and spaced
// write exactly BYTES.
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

std::string binary(unsigned length) {
  std::string s;
  for (unsigned i = 0; i < length; i++)
    s.push_back(static_cast<char>(random_bytes()));
  return s;
}

// One record whose atoms are half binary strings, half tokens and quoted
// strings, as certificates and key files hold them.
void put_binary_expression(std::string *out) {
  out->append("(6:record");
  for (unsigned n = 2 + random_bytes() % 6; n > 0; n--) {
    out->push_back('(');
    put_verbatim(out, word(1 + random_bytes() % 8));
    if (random_bytes() % 2)
      put_verbatim(out, word(2 + random_bytes() % 6) + " " +
                            word(2 + random_bytes() % 6));
    put_verbatim(out, binary(1 + random_bytes() % 64));
    if (random_bytes() % 2)
      put_verbatim(out, binary(1 + random_bytes() % 64));
    out->push_back(')');
  }
  out->push_back(')');
}

// One atom of a short-string record: a token, an empty string, or a
// short binary string, mostly of 0 to 12 bytes, now and then longer.
void put_short_atom(std::string *out) {
  unsigned length =
      random_bytes() % 16 == 0 ? 13 + random_bytes() % 20 : random_bytes() % 13;
  switch (random_bytes() % 3) {
  case 0:
    put_verbatim(out, word(1 + length));
    break;
  case 1:
    put_verbatim(out, random_bytes() % 4 == 0 ? "" : word(length));
    break;
  default:
    put_verbatim(out, binary(length));
  }
}

// One record of short strings: a list of 1 to 6 atoms with one list of 1
// to 6 atoms among them.
void put_short_expression(std::string *out) {
  out->push_back('(');
  unsigned atoms = 1 + random_bytes() % 6, inner = random_bytes() % atoms;
  for (unsigned i = 0; i < atoms; i++) {
    if (i == inner) {
      out->push_back('(');
      for (unsigned n = 1 + random_bytes() % 6; n > 0; n--)
        put_short_atom(out);
      out->push_back(')');
    }
    put_short_atom(out);
  }
  out->push_back(')');
}

void put_large_expression(std::string *out) {
  std::string data(1 << 20, '\0');
  for (char &c : data)
    c = static_cast<char>(random_bytes());
  out->append("(4:blob");
  put_verbatim(out, data);
  out->push_back(')');
}

std::string repeated(const std::string &piece, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; i++)
    s += piece;
  return s;
}

// Lists nested `depth` deep, each level opened by `item`, around `bottom`.
std::string nested_lists(const std::string &item, size_t depth,
                         const std::string &bottom) {
  return repeated("(" + item, depth) + bottom + repeated(")", depth);
}

} // namespace

int main(int argc, char **argv) {
  const char *kinds[] = {"small",  "large",  "binary", "short", "spaces",
                         "spaced", "nested", "deep",   "hints", "spaced-hint"};
  const char *kind = argc == 3 ? argv[1] : "";
  bool known = false;
  for (const char *k : kinds)
    known = known || strcmp(kind, k) == 0;
  if (!known) {
    fputs("usage: make_sexp small|large|binary|short|spaces|spaced|nested|"
          "deep|hints|spaced-hint N\n",
          stderr);
    return 1;
  }
  double want = atof(argv[2]);
  auto size = static_cast<size_t>(want);
  if (strcmp(kind, "spaces") == 0 || strcmp(kind, "spaced") == 0) {
    std::string e(size, ' ');
    if (strcmp(kind, "spaced") == 0 && size >= 4)
      e = "(a" + e.substr(4) + "b)";
    fwrite(e.data(), 1, e.size(), stdout);
    return fflush(stdout) != 0;
  }
  if (strcmp(kind, "nested") == 0) {
    // Each level closes after a third item.
    std::string e =
        repeated("(1:x1:y", size) + "(1:y)" + repeated("1:z)", size);
    fwrite(e.data(), 1, e.size(), stdout);
    return fflush(stdout) != 0;
  }
  double written = 0;
  while (written < want) {
    std::string e;
    if (strcmp(kind, "small") == 0)
      put_small_expression(&e);
    else if (strcmp(kind, "large") == 0)
      put_large_expression(&e);
    else if (strcmp(kind, "binary") == 0)
      put_binary_expression(&e);
    else if (strcmp(kind, "short") == 0)
      put_short_expression(&e);
    else if (strcmp(kind, "deep") == 0)
      e = nested_lists("a ", 9990, "40000:" + std::string(40000, 'x')) + "\n";
    else if (strcmp(kind, "hints") == 0)
      e = nested_lists("[1:h]1:v", 10000, "");
    else
      e = repeated("( ", 9990) + "[1:h]1:v" + repeated(" )", 9990) + "\n";
    fwrite(e.data(), 1, e.size(), stdout);
    written += static_cast<double>(e.size());
  }
  return fflush(stdout) != 0;
}
