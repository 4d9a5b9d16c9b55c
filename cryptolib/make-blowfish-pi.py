#!/usr/bin/env python3
# Writes cryptolib/blowfish-pi.h: Blowfish's initial state, the P-array and
# the four S-boxes, which are the hexadecimal digits of pi's fraction in
# order. Computed here by Machin's formula in integers; to check the table:
#   python3 cryptolib/make-blowfish-pi.py | clang-format --assume-filename=x.h |
#       cmp - cryptolib/blowfish-pi.h
words = 18 + 4 * 256
bits = 32 * words + 64  # and guard bits, cut off below
one = 1 << bits


def arctan_inverse(x):
    total, term, n, sign, x2 = 0, one // x, 1, 1, x * x
    while term:
        total += sign * (term // n)
        term //= x2
        n += 2
        sign = -sign
    return total


fraction = (16 * arctan_inverse(5) - 4 * arctan_inverse(239) - 3 * one) >> 64
values = [(fraction >> (32 * (words - 1 - i))) & 0xFFFFFFFF for i in range(words)]


def rows(vs):
    return "\n".join(
        "    " + ", ".join("0x%08x" % v for v in vs[i : i + 4]) + ","
        for i in range(0, len(vs), 4)
    )


print("// Blowfish's initial state: the hexadecimal digits of pi's fraction, the")
print("// P-array first, then the four S-boxes. Made by make-blowfish-pi.py.")
print("#pragma once")
print()
print("#include <cstdint>")
print()
print("inline constexpr uint32_t blowfish_pi_p[18] = {")
print(rows(values[:18]))
print("};")
print()
print("inline constexpr uint32_t blowfish_pi_s[4][256] = {")
for box in range(4):
    start = 18 + 256 * box
    print("    {")
    print("\n".join("    " + line for line in rows(values[start : start + 256]).split("\n")))
    print("    },")
print("};")
