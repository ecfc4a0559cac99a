"""Writes a PDB that GNU ld made again, so that it names no path of the build.

    pdb_normalise.py PDB SOURCE_DIR

GNU ld (2.40) writes into a PDB the absolute paths of the objects it linked
and, in the linker's module, its working folder and the PDB's own path.
This program maps every path under SOURCE_DIR to "." (as the compiler's
-ffile-prefix-map maps the paths of the debug information), replaces the
info stream's time stamp, which no debugger of today matches on, with the
first four bytes of the GUID (which ld derives from the binary), and lays
the streams out again in the MSF container in their order, so that two
builds of the same sources at different paths give the same bytes. The
GUID and the age, by which debuggers match the PDB to the binary's CodeView
record, stay as they are.
"""
import struct
import sys

MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"
NIL_STREAM = 0xFFFFFFFF
INFO_STREAM, DBI_STREAM = 1, 3
DBI_HEADER_BYTES = 64
MODULE_HEADER_BYTES = 64
S_ENVBLOCK = 0x113D


def blocks_of(size, block_size):
    return 0 if size == NIL_STREAM else -(-size // block_size)


def read_msf(data):
    if data[:len(MAGIC)] != MAGIC:
        raise ValueError("not an MSF 7.00 file")
    block_size, _, _, dir_bytes, _, block_map = struct.unpack_from(
        "<6I", data, 32)
    block = lambda i: data[i * block_size:(i + 1) * block_size]
    dir_blocks = struct.unpack_from(
        "<%dI" % blocks_of(dir_bytes, block_size), data, block_map * block_size)
    directory = b"".join(block(i) for i in dir_blocks)[:dir_bytes]
    count = struct.unpack_from("<I", directory, 0)[0]
    sizes = struct.unpack_from("<%dI" % count, directory, 4)
    at = 4 + 4 * count
    streams = []
    for size in sizes:
        n = blocks_of(size, block_size)
        indices = struct.unpack_from("<%dI" % n, directory, at)
        at += 4 * n
        streams.append(None if size == NIL_STREAM else
                       b"".join(block(i) for i in indices)[:size])
    return block_size, streams


def write_msf(block_size, streams):
    blocks = {}
    next_free = [3]  # 0: the super block; 1 and 2: the free block maps

    def take(content):
        while next_free[0] % block_size in (1, 2):
            next_free[0] += 1
        index = next_free[0]
        next_free[0] += 1
        blocks[index] = content
        return index

    def store(content):
        return [take(content[at:at + block_size])
                for at in range(0, len(content), block_size)]

    lists = [store(s) if s is not None else [] for s in streams]
    directory = struct.pack("<I", len(streams)) + b"".join(
        struct.pack("<I", NIL_STREAM if s is None else len(s))
        for s in streams) + b"".join(
            struct.pack("<%dI" % len(l), *l) for l in lists)
    dir_blocks = store(directory)
    block_map = take(struct.pack("<%dI" % len(dir_blocks), *dir_blocks))
    count = next_free[0]
    if count > block_size * 8:
        raise ValueError("too large for one free block map")
    free_map = bytearray(b"\xff" * block_size)
    for i in range(count):
        free_map[i // 8] &= ~(1 << (i % 8)) & 0xFF
    blocks[1] = bytes(free_map)
    blocks[2] = bytes(free_map)
    out = bytearray(MAGIC + struct.pack(
        "<6I", block_size, 1, count, len(directory), 0, block_map))
    out += b"\0" * (block_size - len(out))
    for i in range(1, count):
        content = blocks.get(i, b"\xff" * block_size if i % block_size in
                             (1, 2) else b"")
        out += content + b"\0" * (block_size - len(content))
    return bytes(out)


def mapper(source_dir):
    prefix = source_dir.rstrip("/").encode()

    def map_path(text):
        if text == prefix or text.startswith(prefix + b"/"):
            return b"." + text[len(prefix):]
        return text
    return map_path


def c_strings(data, at, count):
    """`count` zero-terminated strings from data[at:], and the end."""
    out = []
    for _ in range(count):
        end = data.index(b"\0", at)
        out.append(data[at:end])
        at = end + 1
    return out, at


def align4(data):
    return data + b"\0" * (-len(data) % 4)


def env_block(record, map_path):
    """An S_ENVBLOCK record (without its length) with its paths mapped."""
    flags = record[2:3]
    strings, at = [], 3
    while at < len(record) and record[at:at + 1] != b"\0":
        (text,), at = c_strings(record, at, 1)
        strings.append(map_path(text))
    body = struct.pack("<H", S_ENVBLOCK) + flags + b"".join(
        s + b"\0" for s in strings) + b"\0"
    # The record, its length word included, fills whole words.
    return body + b"\0" * (-(len(body) + 2) % 4)


def module_symbols(stream, sym_bytes, map_path):
    """The module stream with the paths of its S_ENVBLOCK mapped, and the
    new size of its symbols (the signature word included)."""
    out = bytearray(stream[:4])
    at = 4
    while at < sym_bytes:
        length, kind = struct.unpack_from("<HH", stream, at)
        record = stream[at + 2:at + 2 + length]
        if kind == S_ENVBLOCK:
            record = env_block(record, map_path)
        out += struct.pack("<H", len(record)) + record
        at += 2 + length
    return bytes(out) + stream[sym_bytes:], len(out)


def normalise(path, source_dir):
    with open(path, "rb") as f:
        block_size, streams = read_msf(f.read())
    map_path = mapper(source_dir)

    info = bytearray(streams[INFO_STREAM])
    info[4:8] = info[12:16]
    streams[INFO_STREAM] = bytes(info)

    dbi = streams[DBI_STREAM]
    modules_bytes = struct.unpack_from("<i", dbi, 24)[0]
    at, end = DBI_HEADER_BYTES, DBI_HEADER_BYTES + modules_bytes
    modules = bytearray()
    while at < end:
        header = bytearray(dbi[at:at + MODULE_HEADER_BYTES])
        (name, obj), after = c_strings(dbi, at + MODULE_HEADER_BYTES, 2)
        at = after + (-(after - DBI_HEADER_BYTES) % 4)
        stream_index = struct.unpack_from("<H", header, 34)[0]
        if stream_index != 0xFFFF and streams[stream_index] is not None:
            sym_bytes = struct.unpack_from("<I", header, 36)[0]
            streams[stream_index], sym_bytes = module_symbols(
                streams[stream_index], sym_bytes, map_path)
            struct.pack_into("<I", header, 36, sym_bytes)
        modules += align4(bytes(header) + map_path(name) + b"\0" +
                          map_path(obj) + b"\0")
    new_dbi = bytearray(dbi[:DBI_HEADER_BYTES])
    struct.pack_into("<i", new_dbi, 24, len(modules))
    streams[DBI_STREAM] = bytes(new_dbi) + bytes(modules) + dbi[end:]

    with open(path, "wb") as f:
        f.write(write_msf(block_size, streams))


if __name__ == "__main__":
    normalise(sys.argv[1], sys.argv[2])
