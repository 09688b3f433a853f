#!/usr/bin/env python3
"""Generates the Unicode case tables used by common/src/unicode_case.cpp.

Usage: gen_case_tables.py <folder with UnicodeData.txt> <output .inc>

Reads UnicodeData.txt (simple mappings), SpecialCasing.txt (the unconditional rules, which replace
the simple mapping of their character) and DerivedCoreProperties.txt (Cased and Case_Ignorable, for
the final sigma). Single-character mappings are written as sorted ranges of equal offset with a
stride of 1 or 2; multi-character mappings as a sorted list; properties as sorted ranges.
"""
import os
import re
import sys


def parse_hex_list(text):
    return [int(x, 16) for x in text.split()]


def read_unicode_data(path):
    upper, lower = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 15:
                continue
            cp = int(fields[0], 16)
            if fields[12]:
                upper[cp] = [int(fields[12], 16)]
            if fields[13]:
                lower[cp] = [int(fields[13], 16)]
    return upper, lower


def apply_special_casing(path, upper, lower):
    with open(path, encoding="utf-8") as f:
        for line in f:
            data = line.split("#", 1)[0].strip()
            if not data:
                continue
            fields = [x.strip() for x in data.split(";")]
            # code; lower; title; upper; (condition list;)
            if len(fields) > 4 and fields[4]:
                continue  # conditional (final sigma, language-specific): handled elsewhere or never
            cp = int(fields[0], 16)
            for table, text in ((lower, fields[1]), (upper, fields[3])):
                mapped = parse_hex_list(text)
                if mapped == [cp]:
                    table.pop(cp, None)
                else:
                    table[cp] = mapped


def read_property_ranges(path, wanted):
    ranges = {name: [] for name in wanted}
    version = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if version is None:
                m = re.match(r"#\s*DerivedCoreProperties-(\d+\.\d+\.\d+)\.txt", line)
                if m:
                    version = m.group(1)
            data = line.split("#", 1)[0].strip()
            if not data:
                continue
            cps, prop = [x.strip() for x in data.split(";")[:2]]
            if prop not in ranges:
                continue
            if ".." in cps:
                first, last = (int(x, 16) for x in cps.split(".."))
            else:
                first = last = int(cps, 16)
            ranges[prop].append((first, last))
    merged = {}
    for name, items in ranges.items():
        items.sort()
        out = []
        for first, last in items:
            if out and first <= out[-1][1] + 1:
                out[-1] = (out[-1][0], max(out[-1][1], last))
            else:
                out.append((first, last))
        merged[name] = out
    return merged, version


def compress_single(table):
    """Sorted (first, last, stride, delta) runs of single-character mappings."""
    items = sorted((cp, m[0] - cp) for cp, m in table.items() if len(m) == 1)
    runs = []
    i = 0
    while i < len(items):
        first, delta = items[i]
        last, stride = first, 1
        j = i + 1
        if j < len(items) and items[j][1] == delta and items[j][0] - first in (1, 2):
            stride = items[j][0] - first
            while j < len(items) and items[j][1] == delta and items[j][0] == last + stride:
                last = items[j][0]
                j += 1
        runs.append((first, last, stride, delta))
        i = j
    # Sanity check: expanding the runs gives back exactly the table.
    expanded = {}
    for first, last, stride, delta in runs:
        for cp in range(first, last + 1, stride):
            expanded[cp] = delta
    assert expanded == dict(items), "range compression lost a mapping"
    return runs


def write_ranges(out, name, runs):
    out.append(f"constexpr CaseRange {name}[] = {{")
    for first, last, stride, delta in runs:
        out.append(f"    {{0x{first:04X}, 0x{last:04X}, {delta}, {stride}}},")
    out.append("};")


def write_multi(out, name, table):
    items = sorted((cp, m) for cp, m in table.items() if len(m) > 1)
    out.append(f"constexpr MultiMapping {name}[] = {{")
    for cp, m in items:
        assert len(m) <= 3
        chars = ", ".join(f"0x{c:04X}" for c in m + [0] * (3 - len(m)))
        out.append(f"    {{0x{cp:04X}, {len(m)}, {{{chars}}}}},")
    out.append("};")


def write_property(out, name, ranges):
    out.append(f"constexpr CodePointRange {name}[] = {{")
    for first, last in ranges:
        out.append(f"    {{0x{first:04X}, 0x{last:04X}}},")
    out.append("};")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: gen_case_tables.py <unicode data folder> <output .inc>")
    folder, output = sys.argv[1], sys.argv[2]
    upper, lower = read_unicode_data(os.path.join(folder, "UnicodeData.txt"))
    apply_special_casing(os.path.join(folder, "SpecialCasing.txt"), upper, lower)
    props, version = read_property_ranges(os.path.join(folder, "DerivedCoreProperties.txt"),
                                          ("Cased", "Case_Ignorable"))
    if not version:
        sys.exit("gen_case_tables.py: no Unicode version found in DerivedCoreProperties.txt")

    out = [
        "// Generated by scripts/gen_case_tables.py from the Unicode Character Database. Do not edit.",
        f'constexpr char kUnicodeVersion[] = "{version}";',
    ]
    write_ranges(out, "kUpperRanges", compress_single(upper))
    write_ranges(out, "kLowerRanges", compress_single(lower))
    write_multi(out, "kUpperMulti", upper)
    write_multi(out, "kLowerMulti", lower)
    write_property(out, "kCased", props["Cased"])
    write_property(out, "kCaseIgnorable", props["Case_Ignorable"])

    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
