"""Writes a zip again so that its bytes depend on its files' contents alone.

    reproducible_zip.py ZIP EPOCH

Every entry, in the order of its name, gets the time EPOCH (seconds since
1970, UTC; the zip format starts in 1980) and a fixed mode (folders and
.dll/.exe 0755, other files 0644), with no extra fields: the zips of
libarchive (cpack, cmake -E tar) carry each file's access and change times
and its owner, which no build can fix.
"""
import os
import sys
import time
import zipfile

DOS_EPOCH = 315532800  # 1980-01-01T00:00:00Z


def main():
    path, epoch = sys.argv[1], int(sys.argv[2])
    date = time.gmtime(max(epoch, DOS_EPOCH))[:6]
    with zipfile.ZipFile(path) as source:
        entries = sorted(
            (info.filename, info.is_dir(), source.read(info))
            for info in source.infolist())
    written = path + ".tmp"
    with zipfile.ZipFile(written, "w") as out:
        for name, is_dir, data in entries:
            info = zipfile.ZipInfo(name, date_time=date)
            info.create_system = 3  # Unix, so that the modes are read
            if is_dir:
                mode, dos = 0o40755, 0x10
            elif name.lower().endswith((".dll", ".exe")):
                mode, dos = 0o100755, 0
            else:
                mode, dos = 0o100644, 0
            info.external_attr = (mode << 16) | dos
            info.compress_type = (zipfile.ZIP_STORED if is_dir
                                  else zipfile.ZIP_DEFLATED)
            out.writestr(info, data, compresslevel=9)
    os.replace(written, path)


if __name__ == "__main__":
    main()
