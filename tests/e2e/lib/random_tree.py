#!/usr/bin/env python3
"""Writes a tree of generated files below ROOT for the transfer round trip.

usage: random_tree.py ROOT SEED [FILES]

Names hold bytes outside ASCII and outside UTF-8, blanks, line feeds, quotes,
glob characters and up to 250 bytes; some directories are nested so deep that
paths pass 255 bytes (and one passes 1,000). Files and directories get mixed
permission bits (set-user-id, set-group-id and sticky included) and
whole-second modification times. The same SEED gives the same tree.
"""
import os
import random
import sys

KINDS = ["plain", "blank", "newline", "latin1", "utf8", "long", "glob", "dash"]


def name(rng, taken):
    while True:
        kind = rng.choice(KINDS)
        base = bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._")
                     for _ in range(rng.randint(1, 12)))
        if kind == "blank":
            base = b" " + base + b"  tail "
        elif kind == "newline":
            base = base + b"\n" + base + b"\r\n"
        elif kind == "latin1":
            base = base + bytes(rng.randint(0x80, 0xFF) for _ in range(rng.randint(1, 6)))
        elif kind == "utf8":
            base = base + "é中😀".encode()
        elif kind == "long":
            base = (base * 250)[:250]
        elif kind == "glob":
            base = base + rng.choice([b"*", b"?", b"[a-z]", b"\\", b"'", b'"', b"$x"])
        elif kind == "dash":
            base = b"-" + base
        if base not in (b".", b"..") and base not in taken:
            taken.add(base)
            return base


def when(rng):
    return rng.randint(946684800, 1893456000)  # 2000 .. 2030


def main():
    root = os.fsencode(sys.argv[1])
    rng = random.Random(int(sys.argv[2]))
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    names = {}
    dirs = [root]

    def child(parent, n=None):
        return os.path.join(parent, n or name(rng, names.setdefault(parent, set())))

    for _ in range(40):
        d = child(rng.choice(dirs))
        os.mkdir(d)
        dirs.append(d)
    deep = root
    while len(deep) - len(root) < 1100:
        deep = child(deep, (b"deep" + bytes([rng.randint(0x80, 0xFF)])) * 40)
        os.mkdir(deep)
        dirs.append(deep)

    for i in range(count):
        path = child(rng.choice(dirs))
        size = rng.choice([0, 1, 511, 512, 513]) if i % 4 == 0 else rng.randint(0, 4000)
        if i % 97 == 0:
            size = rng.randint(100000, 300000)
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
        os.chmod(path, rng.choice([0o644, 0o600, 0o755, 0o400, 0o000, 0o777, 0o4755, 0o2750, 0o1644]))
        t = when(rng)
        os.utime(path, (t, t))

    for d in reversed(dirs[1:]):  # deepest last made, so children are done first
        os.chmod(d, rng.choice([0o755, 0o700, 0o750, 0o1777, 0o2775, 0o555]))
        t = when(rng)
        os.utime(d, (t, t))


main()
