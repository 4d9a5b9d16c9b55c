// Builds DER elements, SSH wire fields, their base64 and PEM armour, and
// edited copies of fixtures, for tests.
#pragma once

#include <cstdint>
#include <string>

// The element with tag byte `tag` and content `content`, its length in the
// short form or the shortest long form.
inline std::string der(unsigned char tag, const std::string &content) {
  std::string out(1, static_cast<char>(tag));
  size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string digits;
    for (; n != 0; n >>= 8)
      digits.insert(digits.begin(), static_cast<char>(n & 0xff));
    out += static_cast<char>(0x80 | digits.size());
    out += digits;
  }
  return out + content;
}

// Base64 of `bytes`, with padding and no line breaks.
inline std::string base64(const std::string &bytes) {
  static const char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size())
      v |= static_cast<uint8_t>(bytes[i + 2]);
    b64 += digits[v >> 18 & 63];
    b64 += digits[v >> 12 & 63];
    b64 += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
    b64 += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return b64;
}

// The SSH wire format's uint32 and string.
inline std::string u32(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
          static_cast<char>(n >> 8), static_cast<char>(n)};
}
inline std::string str(const std::string &s) {
  return u32(static_cast<uint32_t>(s.size())) + s;
}

// `der` in PEM armour with `label`, 64 characters a line.
inline std::string armour(const std::string &label, const std::string &der) {
  std::string b64 = base64(der);
  std::string out = "-----BEGIN " + label + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64)
    out += b64.substr(i, 64) + "\n";
  return out + "-----END " + label + "-----\n";
}

// Replaces the first `from` in `text` by `to`.
inline std::string replace(std::string text, const std::string &from,
                           const std::string &to) {
  size_t at = text.find(from);
  if (at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

// `text` with every line feed preceded by a carriage return.
inline std::string crlf(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}
