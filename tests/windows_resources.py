#!/usr/bin/env python3
"""Reads the resources and imports of the built ambrel.exe back and checks them: the version
record, the icon (the committed .ico, image for image, in 16, 32, 48 and 256 pixels), the
manifest's dependency on Common Controls 6 and its long-path awareness, and that only DLLs
Windows ships are imported.

    windows_resources.py --exe ambrel.exe --icon src/resources/ambrel.ico [--objdump OBJDUMP]

Needs wrestool (Debian package icoutils) and the mingw objdump.
"""
import argparse
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

EXE = ICON = ""
OBJDUMP = "x86_64-w64-mingw32-objdump"

# DLLs that every 64-bit Windows has: nothing may have to be shipped beside the program.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ole32.dll", "shell32.dll", "advapi32.dll",
               "user32.dll", "ntdll.dll", "ucrtbase.dll"}


def resource(kind, raw=True):
    args = ["wrestool", "-x", f"--type={kind}", EXE]
    if raw:
        args.insert(2, "--raw")
    return subprocess.run(args, check=True, capture_output=True).stdout


def parse_version_block(data, offset=0):
    """One VS_VERSIONINFO-style block: (key, value bytes, is_text, children)."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    position = offset + 6
    key_end = position
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[position:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if is_text else value_length
    value = data[position:position + value_size]
    position = (position + value_size + 3) & ~3
    children = []
    while position < end:
        child, position = parse_version_block(data, position)
        children.append(child)
        position = (position + 3) & ~3
    return (key, value, is_text, children), end


def ico_images(data):
    """{(width, height): image bytes} of an .ico file."""
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    assert kind == 1, "not an icon file"
    images = {}
    for i in range(count):
        width, height, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images[(width or 256, height or 256)] = data[offset:offset + size]
    return images


class Resources(unittest.TestCase):
    def test_version_record(self):
        (key, fixed, _, children), _ = parse_version_block(resource(16))
        self.assertEqual(key, "VS_VERSION_INFO")
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
        self.assertEqual(signature, 0xFEEF04BD)
        self.assertEqual((file_ms, file_ls), (2 << 16, 0))
        self.assertEqual((product_ms, product_ls), (2 << 16, 0))
        strings = {}
        for child_key, _, _, tables in children:
            if child_key == "StringFileInfo":
                for _, _, _, entries in tables:
                    for name, value, _, _ in entries:
                        strings[name] = value.decode("utf-16-le").rstrip("\0")
        self.assertEqual(strings, {
            "FileVersion": "2.0.0",
            "ProductVersion": "2.0.0",
            "FileDescription": "Ambrel - Pravex & Stroval to Vorn Converter",
            "ProductName": "ambrel",
            "OriginalFilename": "ambrel.exe",
        })

    def test_icon_is_ours_in_four_sizes(self):
        with open(ICON, "rb") as committed:
            expected = ico_images(committed.read())
        built = ico_images(resource("group_icon", raw=False))
        self.assertEqual(sorted(built), [(16, 16), (32, 32), (48, 48), (256, 256)])
        self.assertEqual(built, expected)
        self.assertTrue(built[(256, 256)].startswith(b"\x89PNG\r\n\x1a\n"))

    def test_manifest_depends_on_common_controls_6_and_is_long_path_aware(self):
        root = ElementTree.fromstring(resource(24))
        ns = {"asm": "urn:schemas-microsoft-com:asm.v1", "asm3": "urn:schemas-microsoft-com:asm.v3",
              "ws2": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
        identities = root.findall("asm:dependency/asm:dependentAssembly/asm:assemblyIdentity", ns)
        self.assertIn(("Microsoft.Windows.Common-Controls", "6.0.0.0"),
                      [(i.get("name"), i.get("version")) for i in identities])
        aware = root.find("asm3:application/asm3:windowsSettings/ws2:longPathAware", ns)
        self.assertIsNotNone(aware)
        self.assertEqual(aware.text, "true")

    def test_imports_only_dlls_that_windows_ships(self):
        headers = subprocess.run([OBJDUMP, "-p", EXE], check=True, capture_output=True,
                                 text=True).stdout
        dlls = {line.split(":", 1)[1].strip().lower() for line in headers.splitlines()
                if "DLL Name:" in line}
        self.assertIn("kernel32.dll", dlls)
        self.assertLessEqual(dlls, SYSTEM_DLLS, "a DLL that Windows does not ship is imported")


def main():
    global EXE, ICON, OBJDUMP
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--icon", required=True)
    parser.add_argument("--objdump", default=OBJDUMP)
    options, rest = parser.parse_known_args()
    EXE, ICON, OBJDUMP = options.exe, options.icon, options.objdump
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
