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


# name, extension, header mask, letter, digit, formula over
# (M(n-1), M(n), M(n+1), P(n-1), P(n), P(n+1)), in the writer's order.
FORMS = [
    ("Minus", ".Minus", 2, "M", "0", lambda md, m, mu, pd, p, pu: m),
    ("Plus", ".Plus", 1, "P", "0", lambda md, m, mu, pd, p, pu: p),
    ("Twin", ".Twin", 3, "T", "0", lambda md, m, mu, pd, p, pu: m and p),
    ("SG", ".SG", 10, "S", "0", lambda md, m, mu, pd, p, pu: m and mu),
    ("CC", ".CC", 5, "C", "0", lambda md, m, mu, pd, p, pu: p and pu),
    ("TSG", ".TSG", 11, "J", "0", lambda md, m, mu, pd, p, pu: m and p and mu),
    ("TCC", ".TCC", 7, "K", "0", lambda md, m, mu, pd, p, pu: m and p and pu),
    ("CC1", ".CC1", 42, "1", "3", lambda md, m, mu, pd, p, pu: md and m and mu),
    ("CC2", ".CC2", 21, "2", "3", lambda md, m, mu, pd, p, pu: pd and p and pu),
    ("LM", ".LM", 43, "Z", "3", lambda md, m, mu, pd, p, pu: m and p and md and mu),
    ("LP", ".LP", 23, "Y", "3", lambda md, m, mu, pd, p, pu: m and p and pd and pu),
    ("TorSG", ".TOrSG", 2, "M", "0", lambda md, m, mu, pd, p, pu: m and (p or mu)),
    ("TorCC", ".TOrCC", 1, "P", "0", lambda md, m, mu, pd, p, pu: p and (m or pu)),
    ("TSGorCC1", ".TSGorCC1", 2, "M", "0", lambda md, m, mu, pd, p, pu: m and mu and (p or md)),
    ("TCCorCC2", ".TCCorCC2", 1, "P", "0", lambda md, m, mu, pd, p, pu: p and pu and (m or pd)),
    ("TSGminusLM", ".TSGminusLM", 2, "M", "0", lambda md, m, mu, pd, p, pu: m and p and mu and not md),
    ("TCCminusLP", ".TCCminusLP", 1, "P", "0", lambda md, m, mu, pd, p, pu: m and p and pu and not pd),
    ("TSGorCC1orTSM", ".TSM", 2, "M", "0", lambda md, m, mu, pd, p, pu: m and (p + md + mu) >= 2),
    ("TCCorCC2orTCM", ".TCM", 1, "P", "0", lambda md, m, mu, pd, p, pu: p and (m + pd + pu) >= 2),
]


def multimath_golden():
    """KMax 131 (rows of 16 bytes: k 3..131 and 63 spare bits, left set),
    n 10..12 (rows for n 9..13), p 5000011, KMin 3."""
    p, k_max, n_min, n_max = 5000011, 131, 10, 12
    row_bits = 128

    def rows(salt):
        table = {}
        for n in range(n_min - 1, n_max + 2):
            bits = [1] * row_bits
            for k in range(3, k_max + 1, 2):
                if not keep(k, n, salt, 2):
                    bits[(k - 3) // 2] = 0
            table[n] = bits
        return table

    minus, plus = rows(11), rows(1000)
    with open("mm", "w", newline="\n") as f:
        f.write("Multi-Math, see individual files.\n"
                "The MinusRef and PlusRef files are used to reload the sieve data.\n"
                "%d|%d|%d|%d|%d" % (p, 3, k_max, n_min, n_max))
    for ext, table in ((".MinusRef", minus), (".PlusRef", plus)):
        with open("mm" + ext, "wb") as f:
            for n in range(n_min - 1, n_max + 2):
                bits = table[n]
                for w in range(row_bits // 64):
                    word = sum(bits[w * 64 + i] << i for i in range(64))
                    f.write(struct.pack("<Q", word))
    for name, ext, mask, letter, digit, formula in FORMS:
        out = ["%d:%s:%s:2:%d\n" % (p, letter, digit, mask)]
        for n in range(n_min, n_max + 1):
            for k in range(3, k_max + 1, 2):
                j = (k - 3) // 2
                args = (minus[n - 1][j], minus[n][j], minus[n + 1][j], plus[n - 1][j], plus[n][j], plus[n + 1][j])
                if formula(*args):
                    out.append("%d %d\n" % (k, n))
        with open("mm" + ext, "w", newline="\n") as f:
            f.write("".join(out))


if __name__ == "__main__":
    twin_golden()
    multimath_golden()
