#!/usr/bin/env python3
"""Writes norvik-text/src/unicode_tables.cpp from the Unicode Character Database.

Reads UnicodeData.txt, SpecialCasing.txt and DerivedCoreProperties.txt (on Debian they come
with the `unicode-data` package, under /usr/share/unicode). The output is committed, so the
build itself never needs these files; rerun this script only to move to a new Unicode version:

    python3 norvik-text/tools/gen_unicode_tables.py [--ucd DIR] [--out FILE]

The layout of the tables is declared in norvik-text/src/unicode_tables.hpp.
"""

import argparse
import os
import re
import sys

MAX_CP = 0x10FFFF

# Property bits, as in unicode_tables.hpp.
PROP_PRINTABLE = 1
PROP_MARK = 2
PROP_CASED = 4
PROP_CASE_IGNORABLE = 8

NOT_PRINTABLE = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp", "Zs"}
MARKS = {"Mn", "Mc", "Me"}

# Case ranges: key = first << 9 | (count - 1) << 1 | (stride == 2).
CASE_COUNT_MAX = 256
SPECIAL_SLOTS = 3


def fail(message):
    sys.exit(f"gen_unicode_tables: {message}")


def file_version(path):
    """The version in a UCD file's first line, e.g. '# SpecialCasing-15.0.0.txt'."""
    with open(path, encoding="utf-8") as f:
        m = re.match(r"#\s*\w+-(\d+\.\d+\.\d+)\.txt", f.readline())
    if not m:
        fail(f"no version line in {path}")
    return m.group(1)


def read_unicode_data(path):
    """General category of every code point ('Cn' where unlisted), and simple lower-case and
    upper-case mappings."""
    category = ["Cn"] * (MAX_CP + 1)
    lower = {}
    upper = {}
    range_first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) != 15:
                fail(f"unexpected line in {path}: {line!r}")
            cp = int(fields[0], 16)
            name, gc = fields[1], fields[2]
            if name.endswith(", First>"):
                range_first = cp
                continue
            if name.endswith(", Last>"):
                if range_first is None:
                    fail(f"range end without start at {cp:04X}")
                for c in range(range_first, cp + 1):
                    category[c] = gc
                range_first = None
                continue
            category[cp] = gc
            if fields[12]:
                upper[cp] = int(fields[12], 16)
            if fields[13]:
                lower[cp] = int(fields[13], 16)
    return category, lower, upper


def read_core_properties(path, wanted):
    props = {name: set() for name in wanted}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cps, name = (x.strip() for x in line.split(";"))
            if name not in props:
                continue
            first, _, last = cps.partition("..")
            props[name].update(range(int(first, 16), int(last or first, 16) + 1))
    for name, cps in props.items():
        if not cps:
            fail(f"property {name} not found in {path}")
    return props


def read_special_lower(path, simple_lower):
    """Unconditional multi-code-point lower-case mappings, and the conditions seen."""
    special = {}
    conditional = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            cp = int(fields[0], 16)
            to = [int(x, 16) for x in fields[1].split()]
            condition = fields[4] if len(fields) > 4 else ""
            if condition:
                conditional.append((cp, to, condition))
                continue
            if len(to) == 1:
                # Single code points must agree with UnicodeData.
                if to[0] != simple_lower.get(cp, cp):
                    fail(f"SpecialCasing and UnicodeData disagree on U+{cp:04X}")
                continue
            if len(to) > SPECIAL_SLOTS:
                fail(f"lower-case mapping of U+{cp:04X} is longer than {SPECIAL_SLOTS}")
            special[cp] = to
    # Every condition but Final_Sigma names a language; the C++ side hard-codes that one.
    language_free = [c for c in conditional if not re.match(r"[a-z]{2}\b", c[2])]
    if language_free != [(0x03A3, [0x03C2], "Final_Sigma")]:
        fail(f"unexpected language-independent conditions: {language_free}")
    if simple_lower.get(0x03A3) != 0x03C3:
        fail("U+03A3 no longer lower-cases to U+03C3")
    return special


def property_runs(category, props):
    cased = props["Cased"]
    ignorable = props["Case_Ignorable"]
    runs = []
    previous = None
    for cp in range(MAX_CP + 1):
        gc = category[cp]
        bits = 0
        if gc not in NOT_PRINTABLE or cp == 0x20:
            bits |= PROP_PRINTABLE
        if gc in MARKS:
            bits |= PROP_MARK
        if cp in cased:
            bits |= PROP_CASED
        if cp in ignorable:
            bits |= PROP_CASE_IGNORABLE
        if bits != previous:
            runs.append(cp << 4 | bits)
            previous = bits
    return runs


def case_ranges(mapping, what):
    """Greedy runs of mappings with one delta over consecutive or every-other code points."""
    items = sorted(mapping.items())
    ranges = []
    i = 0
    while i < len(items):
        first, to = items[i]
        delta = to - first
        best_count, best_stride = 1, 1
        for stride in (1, 2):
            j = i + 1
            while (j < len(items) and j - i < CASE_COUNT_MAX
                   and items[j][0] == items[j - 1][0] + stride
                   and items[j][1] - items[j][0] == delta):
                j += 1
            if j - i > best_count:
                best_count, best_stride = j - i, stride
        key = first << 9 | (best_count - 1) << 1 | (1 if best_stride == 2 else 0)
        ranges.append((key, delta))
        i += best_count
    # Check that the ranges reproduce the mapping exactly.
    decoded = {}
    for key, delta in ranges:
        first, count, stride = key >> 9, ((key >> 1) & 0xFF) + 1, 2 if key & 1 else 1
        for k in range(count):
            decoded[first + k * stride] = first + k * stride + delta
    if decoded != mapping:
        fail(f"{what} ranges do not reproduce UnicodeData")
    return ranges


def format_rows(items, per_line):
    rows = []
    for i in range(0, len(items), per_line):
        rows.append("    " + " ".join(f"{x}," for x in items[i:i + per_line]))
    return "\n".join(rows)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd", default="/usr/share/unicode", help="folder with the UCD files")
    default_out = os.path.normpath(os.path.join(here, "..", "src", "unicode_tables.cpp"))
    parser.add_argument("--out", default=default_out, help="C++ file to write")
    args = parser.parse_args()

    unicode_data = os.path.join(args.ucd, "UnicodeData.txt")
    special_casing = os.path.join(args.ucd, "SpecialCasing.txt")
    core_properties = os.path.join(args.ucd, "DerivedCoreProperties.txt")
    version = file_version(special_casing)
    if file_version(core_properties) != version:
        fail("SpecialCasing.txt and DerivedCoreProperties.txt are from different versions")

    category, simple_lower, simple_upper = read_unicode_data(unicode_data)
    props = read_core_properties(core_properties, ["Cased", "Case_Ignorable"])
    special = read_special_lower(special_casing, simple_lower)
    runs = property_runs(category, props)
    ranges = case_ranges(simple_lower, "lower-case")
    upper = case_ranges(simple_upper, "upper-case")

    run_bytes = 4 * len(runs)
    range_bytes = 8 * len(ranges)
    upper_bytes = 8 * len(upper)
    special_bytes = 4 * (1 + SPECIAL_SLOTS) * len(special)

    out = []
    out.append("// Generated by norvik-text/tools/gen_unicode_tables.py from the Unicode Character")
    out.append(f"// Database {version} (UnicodeData.txt, SpecialCasing.txt, DerivedCoreProperties.txt).")
    out.append("// Do not edit. To regenerate (Debian: apt-get install unicode-data):")
    out.append("//   python3 norvik-text/tools/gen_unicode_tables.py [--ucd /usr/share/unicode]")
    out.append(f"// Sizes: {run_bytes} bytes of property runs, {range_bytes} bytes of lower-case ranges,")
    out.append(f"// {special_bytes} bytes of multi-code-point lower-case mappings, {upper_bytes} bytes of")
    out.append("// upper-case ranges.")
    out.append('#include "unicode_tables.hpp"')
    out.append("")
    out.append("namespace norvik::text::detail {")
    out.append("namespace {")
    out.append("")
    out.append(f"constexpr std::uint32_t property_run_data[{len(runs)}] = {{")
    out.append(format_rows([f"0x{r:07X}" for r in runs], 8))
    out.append("};")
    out.append("")
    out.append(f"constexpr CaseRange lower_range_data[{len(ranges)}] = {{")
    out.append(format_rows([f"{{0x{k:08X}, {d}}}" for k, d in ranges], 4))
    out.append("};")
    out.append("")
    out.append(f"constexpr CaseRange upper_range_data[{len(upper)}] = {{")
    out.append(format_rows([f"{{0x{k:08X}, {d}}}" for k, d in upper], 4))
    out.append("};")
    out.append("")
    if special:
        out.append(f"constexpr LowerSpecial lower_special_data[{len(special)}] = {{")
        for cp, to in sorted(special.items()):
            slots = to + [0] * (SPECIAL_SLOTS - len(to))
            out.append(f"    {{0x{cp:04X}, {{{', '.join(f'0x{c:04X}' for c in slots)}}}}},")
        out.append("};")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const std::span<const std::uint32_t> property_runs{property_run_data};")
    out.append("const std::span<const CaseRange> lower_ranges{lower_range_data};")
    out.append("const std::span<const LowerSpecial> lower_specials{"
               + ("lower_special_data" if special else "") + "};")
    out.append("const std::span<const CaseRange> upper_ranges{upper_range_data};")
    out.append("")
    out.append("}  // namespace norvik::text::detail")
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out) + "\n")
    print(f"wrote {args.out}: Unicode {version}, {len(runs)} property runs ({run_bytes} bytes), "
          f"{len(ranges)} lower-case ranges ({range_bytes} bytes), "
          f"{len(special)} multi-code-point mappings ({special_bytes} bytes), "
          f"{len(upper)} upper-case ranges ({upper_bytes} bytes)")


if __name__ == "__main__":
    main()
