#!/usr/bin/env python3
"""Collects the emitter formats the ka test suites and the fuzz corpora use.

Writes inputs.txt beside this script: one input a line, "t <format>" for a
format found in tests/ka/*.cc, "f <style> <flags> <format> <argument bytes>"
for a file of fuzz/corpus/ka_format.  Bytes outside printable ASCII, and
the backslash and space, are written as \\xHH.  Run it from anywhere; it
finds the tree from its own path.  golden_test.cc reads the result.
"""
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", "..", ".."))

LIT = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def unescape(body):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        n = body[i + 1]
        i += 2
        simple = {"n": 10, "t": 9, "r": 13, "0": None, "\\": 92, '"': 34, "'": 39,
                  "a": 7, "b": 8, "f": 12, "v": 11, "?": 63, "e": 27}
        if n == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i:])
            out.append(int(m.group(0), 16) & 0xFF)
            i += len(m.group(0))
        elif n in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i - 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += len(m.group(0)) - 1
        elif n in simple:
            out.append(simple[n])
        else:
            out += ("\\" + n).encode()
    return bytes(out)


def literals(text):
    """String literals, adjacent ones joined."""
    # Comments and character literals out of the way.
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"'(?:[^'\\\n]|\\.)'", "0", text)
    pos = 0
    while True:
        m = LIT.search(text, pos)
        if not m:
            return
        parts = [m.group(1)]
        end = m.end()
        while True:
            n = re.match(r'\s*"((?:[^"\\\n]|\\.)*)"', text[end:])
            if not n:
                break
            parts.append(n.group(1))
            end += n.end()
        # Skip raw strings, includes and u8/L prefixes' oddities.
        start = m.start()
        if start > 0 and text[start - 1] in "RL8u":
            pos = end
            continue
        yield unescape("".join(parts))
        pos = end


def esc(b):
    return "".join(chr(c) if 0x21 <= c < 0x7F and c != 0x5C else "\\x%02x" % c for c in b) or "\\x"


def main():
    seen = set()
    lines = []
    tdir = os.path.join(root, "tests", "ka")
    for name in sorted(os.listdir(tdir)):
        if not name.endswith((".cc", ".c")) or name.startswith("golden"):
            continue
        with open(os.path.join(tdir, name), encoding="utf-8", errors="surrogateescape") as f:
            for lit in literals(f.read()):
                # Formats: anything with a field, a conversion or a newline.
                if not (b"{" in lit or b"%" in lit or lit.endswith(b"\n")):
                    continue
                if lit in seen or len(lit) > 400:
                    continue
                seen.add(lit)
                lines.append("t " + esc(lit))
    cdir = os.path.join(root, "fuzz", "corpus", "ka_format")
    for name in sorted(os.listdir(cdir)):
        with open(os.path.join(cdir, name), "rb") as f:
            data = f.read()
        if len(data) < 3:
            continue
        rest = data[3:]
        fmt, _, args = rest.partition(b"\0")
        lines.append("f %d %d %s %s" % (data[0], data[1] | data[2] << 8, esc(fmt), esc(args)))
    with open(os.path.join(here, "inputs.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("%d inputs" % len(lines), file=sys.stderr)


main()
