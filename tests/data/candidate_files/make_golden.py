#!/usr/bin/env python3
"""Writes the golden candidate files from the test patterns, independently of
the C++ writer: the same keep/strike hash, the bit formulas of the nineteen
Multi-Math forms, and printf-style lines. Run from this folder."""
import struct

M64 = (1 << 64) - 1


def keep(k, n, salt, one_in):
    x = ((k * 0x9E3779B97F4A7C15) & M64) ^ (((n + salt) * 0xC2B2AE3D27D4EB4F) & M64)
    x ^= x >> 31
    x = (x * 0xBF58476D1CE4E5B9) & M64
    x ^= x >> 29
    return x % one_in == 0


def twin_golden():
    out = ["1000003:T:0:2:3\n"]
    for n in range(10, 14):
        for k in range(3, 202, 2):
            if n != 12 and keep(k, n, 1, 5):
                out.append("%d %d\n" % (k, n))
    with open("twin_k201_n10_13.txt", "w", newline="\n") as f:
        f.write("".join(out))


if __name__ == "__main__":
    twin_golden()
