// Canonical S-expressions in tests: strings written, and the bytes of a
// (NAME BYTES) list found.
#pragma once

#include <string>

// LENGTH:BYTES, the canonical syntax's string.
inline std::string atom(const std::string &bytes) {
  std::string out = std::to_string(bytes.size());
  out += ':';
  out += bytes;
  return out;
}

// The bytes of the first list (NAME BYTES) in a canonical S-expression,
// or nothing.
inline std::string field(const std::string &sexp, const std::string &name) {
  std::string head = "(";
  head += atom(name);
  size_t at = sexp.find(head);
  if (at == std::string::npos)
    return "";
  at += head.size();
  size_t colon = sexp.find(':', at);
  size_t length = std::stoul(sexp.substr(at, colon - at));
  return sexp.substr(colon + 1, length);
}

// A key's S-expression without the (comment ...) after its algorithm's
// list, which differs from container to container of one key.
inline std::string key_part(const std::string &sexp) {
  size_t comment = sexp.find("(7:comment");
  return comment == std::string::npos ? sexp : sexp.substr(0, comment) + ")";
}
