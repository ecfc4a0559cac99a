"""Every name read back through a JSON parser, byte for byte.

    json_round_trip.py TOOL

Stores names of every kind with the built tool (`import` of escaped lines):
each byte value alone, UTF-8 of one to four bytes, C1 and bidirectional
controls, sequences that are no UTF-8 (stray and cut-short bytes, overlong
forms, surrogates, values past U+10FFFF) and seeded random bytes. Then
reads `list --json` with Python's JSON parser, takes each name back (a
string as its UTF-8, an array as its bytes) and compares it with what was
stored; checks that the JSON is UTF-8 and that `list` writes no raw
control a terminal acts on, and that its escaped lines give the names back
too. Exits 1 and names the first mismatch otherwise.
"""
import json
import random
import subprocess
import sys
import tempfile

TERMINAL_CONTROLS = [chr(c) for c in range(0x80, 0xA0)] + [
    chr(c) for c in range(0x202A, 0x202F)] + [
    chr(c) for c in range(0x2066, 0x206A)]


def names():
    yield from (bytes([b]) for b in range(1, 256))
    for text in ["café", "日本語", "😀 emoji", "\u009b31m", "\u009d0;t\u009c",
                 "\u202etxt", "\u2066iso\u2069", "\u2028line\u2029", "\x7f",
                 "quote\"back\\slash", "tab\there\nnl\rcr"]:
        yield text.encode("utf-8")
    yield from [b"\x80", b"\xc2", b"\xe2\x80", b"\xc0\x80", b"\xe0\x80\x80",
                b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xff\xfe",
                b"ok\xc3\xa9then\xe9", b"\xe2\x80\xae\x9b"]
    rng = random.Random(18)
    for _ in range(300):
        yield bytes(rng.randrange(1, 256) for _ in range(rng.randrange(1, 200)))


def escaped(name):
    return "".join(chr(b) if 0x20 < b < 0x7F and b != 0x5C else "\\x%02X" % b
                   for b in name).encode("ascii")


def unescaped(text):
    out, at = bytearray(), 0
    simple = {ord("t"): 9, ord("n"): 10, ord("r"): 13, ord("\\"): 0x5C}
    while at < len(text):
        if text[at] == 0x5C:
            kind = text[at + 1]
            if kind in simple:
                out.append(simple[kind])
                at += 2
            else:
                out.append(int(text[at + 2:at + 4], 16))
                at += 4
        else:
            out.append(text[at])
            at += 1
    return bytes(out)


def main():
    tool = sys.argv[1]
    stored = [b"n%d-" % i + name for i, name in enumerate(names())]
    with tempfile.TemporaryDirectory() as data:
        lines = b"".join(escaped(n) + b"\t" + escaped(n) + b"\n"
                         for n in stored)
        run = subprocess.run([tool, "import", data, "-"], input=lines,
                             capture_output=True, check=False)
        if run.returncode != 0:
            sys.exit("import failed: %r" % run.stderr)
        listed = subprocess.run([tool, "list", data, "--json"],
                                capture_output=True, check=True).stdout
        entries = json.loads(listed.decode("utf-8"))
        if any(c in listed.decode("utf-8") for c in TERMINAL_CONTROLS):
            sys.exit("list --json writes a raw C1 or bidirectional control")
        back = lambda v: bytes(v) if isinstance(v, list) else v.encode("utf-8")
        for name, entry in zip(stored, entries):
            for field in ("group", "cookie"):
                if back(entry[field]) != name:
                    sys.exit("%s %r read back as %r" % (field, name,
                                                        entry[field]))
        if len(entries) != len(stored):
            sys.exit("%d entries listed, %d stored" % (len(entries),
                                                       len(stored)))
        text = subprocess.run([tool, "list", data], capture_output=True,
                              check=True).stdout
        # A byte that is no part of UTF-8 becomes U+DC00 plus the byte.
        shown = text.decode("utf-8", errors="surrogateescape")
        raw_c1 = [chr(0xDC00 + b) for b in range(0x80, 0xA0)]
        if any(c in shown for c in TERMINAL_CONTROLS + raw_c1) or any(
                b < 0x20 and b not in (9, 10) for b in text):
            sys.exit("list writes a raw control")
        for name, line in zip(stored, text.split(b"\n")):
            group, cookie = line.split(b"\t")
            if unescaped(group) != name or unescaped(cookie) != name:
                sys.exit("list line %r is not %r" % (line, name))


if __name__ == "__main__":
    main()
