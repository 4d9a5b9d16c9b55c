// Builds DER elements for tests.
#pragma once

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
