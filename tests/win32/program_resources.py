#!/usr/bin/env python3
"""Checks what Windows and Explorer read from each program file before it
runs: an icon, version information naming the program and its version, and
a manifest that runs it as the user who starts it, with long paths.
Usage: program_resources.py <version> <program.exe>...
"""

import re
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def resources(path):
    """{type id: [data bytes, ...]} from the file's resource section."""
    with open(path, "rb") as f:
        pe = f.read()
    if pe[:2] != b"MZ":
        raise ValueError("no MZ header")
    at = struct.unpack_from("<I", pe, 0x3C)[0]
    if pe[at:at + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    sections, optional_size = struct.unpack_from("<H", pe, at + 6)[0], struct.unpack_from("<H", pe, at + 20)[0]
    optional = at + 24
    if struct.unpack_from("<H", pe, optional)[0] != 0x20B:
        raise ValueError("not a 64-bit program")
    rsrc_rva, rsrc_size = struct.unpack_from("<II", pe, optional + 112 + 2 * 8)
    if not rsrc_rva:
        return {}
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            s = table + 40 * i
            vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", pe, s + 8)
            if vaddr <= rva < vaddr + max(vsize, rawsize):
                return rawptr + rva - vaddr
        raise ValueError("address outside every section")

    base = offset(rsrc_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", pe, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", pe, base + directory + 16 + 8 * i)
            yield name, target

    def leaves(target, depth=0):
        if depth > 3:
            raise ValueError("resource tree too deep")
        if target & 0x80000000:
            for _, t in entries(target & 0x7FFFFFFF):
                yield from leaves(t, depth + 1)
        else:
            rva, size = struct.unpack_from("<II", pe, base + target)
            yield pe[offset(rva):offset(rva) + size]

    out = {}
    for type_id, target in entries(0):
        out.setdefault(type_id, []).extend(leaves(target))
    return out


def value(info, key):
    """A string of the version information: the key, padding, the text."""
    m = re.search(re.escape(key) + "\0+([^\0]*)\0", info)
    return m.group(1) if m else None


def main():
    version = sys.argv[1]
    failed = False
    for path in sys.argv[2:]:
        name = path.replace("\\", "/").rsplit("/", 1)[-1][:-4]
        try:
            res = resources(path)
        except (ValueError, struct.error, OSError) as e:
            print("FAILED: %s: %s" % (path, e))
            failed = True
            continue
        manifest = b"".join(res.get(RT_MANIFEST, [])).decode("utf-8", "replace")
        info = b"".join(res.get(RT_VERSION, [])).decode("utf-16-le", "replace")
        checks = [
            (RT_ICON in res and RT_GROUP_ICON in res, "an icon"),
            (value(info, "ProductVersion") == version and value(info, "FileVersion") == version, "version " + version),
            (value(info, "OriginalFilename") == name + ".exe", "its own file name in the version information"),
            ('level="asInvoker"' in manifest, "a manifest that runs it as the user who starts it"),
            ("<longPathAware" in manifest and 'name="Orvane.%s"' % name in manifest, "long paths and its own identity"),
        ]
        for ok, what in checks:
            print("%s: %s: %s" % ("ok" if ok else "FAILED", name, what))
            failed |= not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
