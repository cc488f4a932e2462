#!/usr/bin/env python3
"""Generates src/common/unicode_tables.inc from the Unicode Character Database.

Reads Debian's unicode-data package (UnicodeData.txt, SpecialCasing.txt, DerivedCoreProperties.txt and
PropList.txt under /usr/share/unicode/) and writes sorted tables that src/common/unicode.cpp searches by binary
search. The output depends only on the data files, so running the script twice gives the same bytes.

Usage: python3 tools/gen_unicode_tables.py [--data-dir DIR] [--output FILE]
"""

import argparse
import pathlib
import re
import sys

REPO_ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_DATA_DIR = pathlib.Path("/usr/share/unicode")
DEFAULT_OUTPUT = REPO_ROOT / "src" / "common" / "unicode_tables.inc"

# The header line of every versioned UCD file, for example "# PropList-15.0.0.txt".
VERSION_LINE = re.compile(r"^#\s*([A-Za-z]+)-(\d+\.\d+\.\d+)\.txt\s*$")


def fail(message):
    sys.exit(f"gen_unicode_tables.py: {message}")


def read_lines(path):
    try:
        return path.read_text(encoding="utf-8").splitlines()
    except OSError as error:
        fail(f"cannot read {path}: {error}")


def file_version(path, lines):
    """Returns the Unicode version named on the first line of a versioned UCD file."""
    match = VERSION_LINE.match(lines[0]) if lines else None
    if not match:
        fail(f"{path} does not start with a '# Name-X.Y.Z.txt' line")
    return match.group(2)


def data_fields(lines):
    """Yields the semicolon-separated fields of each data line, comments stripped."""
    for line in lines:
        content = line.split("#", 1)[0].strip()
        if content:
            yield [field.strip() for field in content.split(";")]


def parse_range(text):
    if ".." in text:
        first, last = text.split("..")
        return int(first, 16), int(last, 16)
    value = int(text, 16)
    return value, value


def property_ranges(lines, name):
    """Returns the merged, sorted code point ranges that have the binary property `name`."""
    ranges = sorted(parse_range(fields[0]) for fields in data_fields(lines) if len(fields) >= 2 and fields[1] == name)
    if not ranges:
        fail(f"property {name} not found")
    merged = [list(ranges[0])]
    for first, last in ranges[1:]:
        if first <= merged[-1][1] + 1:
            merged[-1][1] = max(merged[-1][1], last)
        else:
            merged.append([first, last])
    return [tuple(r) for r in merged]


def simple_lowercase(lines):
    """Returns {code point: lowercase code point} from field 13 of UnicodeData.txt."""
    mappings = {}
    for fields in data_fields(lines):
        if len(fields) != 15:
            fail(f"UnicodeData.txt line with {len(fields)} fields: {';'.join(fields)}")
        if fields[13]:
            mappings[int(fields[0], 16)] = int(fields[13], 16)
    return mappings


def unconditional_lowercase(lines):
    """Returns {code point: [lowercase code points]} for SpecialCasing.txt lines without a condition."""
    mappings = {}
    for fields in data_fields(lines):
        # code; lower; title; upper; [condition_list;] -> a trailing empty field follows the last semicolon.
        conditions = fields[4] if len(fields) > 4 else ""
        if conditions:
            continue
        mappings[int(fields[0], 16)] = [int(value, 16) for value in fields[1].split()]
    return mappings


def format_rows(rows, per_line):
    lines = []
    for start in range(0, len(rows), per_line):
        lines.append("    " + " ".join(rows[start:start + per_line]))
    return "\n".join(lines)


def hex_cp(value):
    return f"0x{value:05X}"


def range_table(name, ranges, comment):
    rows = [f"{{{hex_cp(first)}, {hex_cp(last)}}}," for first, last in ranges]
    return (f"// {comment}\n"
            f"constexpr CodePointRange {name}[] = {{\n{format_rows(rows, 5)}\n}};\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data-dir", type=pathlib.Path, default=DEFAULT_DATA_DIR)
    parser.add_argument("--output", type=pathlib.Path, default=DEFAULT_OUTPUT)
    args = parser.parse_args()

    unicode_data = read_lines(args.data_dir / "UnicodeData.txt")
    special_casing_path = args.data_dir / "SpecialCasing.txt"
    derived_path = args.data_dir / "DerivedCoreProperties.txt"
    prop_list_path = args.data_dir / "PropList.txt"
    special_casing = read_lines(special_casing_path)
    derived = read_lines(derived_path)
    prop_list = read_lines(prop_list_path)

    # UnicodeData.txt carries no version line; the three versioned files must agree, or the set is mixed.
    versions = {file_version(path, lines) for path, lines in
                ((special_casing_path, special_casing), (derived_path, derived), (prop_list_path, prop_list))}
    if len(versions) != 1:
        fail(f"data files disagree on the Unicode version: {sorted(versions)}")
    version = versions.pop()

    single = simple_lowercase(unicode_data)
    multi = {}
    for code_point, lower in unconditional_lowercase(special_casing).items():
        single.pop(code_point, None)
        if len(lower) == 1:
            if lower[0] != code_point:
                single[code_point] = lower[0]
        else:
            multi[code_point] = lower
    max_multi = max((len(lower) for lower in multi.values()), default=1)

    single_rows = [f"{{{hex_cp(source)}, {hex_cp(target)}}}," for source, target in sorted(single.items())]
    multi_rows = []
    for source, lower in sorted(multi.items()):
        padded = lower + [0] * (max_multi - len(lower))
        targets = ", ".join(hex_cp(value) for value in padded)
        multi_rows.append(f"    {{{hex_cp(source)}, {len(lower)}, {{{targets}}}}},")

    output = "\n".join([
        f"// Unicode {version} tables for src/common/unicode.cpp.",
        "// GENERATED by tools/gen_unicode_tables.py from the Unicode Character Database (Debian unicode-data:",
        "// UnicodeData.txt, SpecialCasing.txt, DerivedCoreProperties.txt, PropList.txt). Do not edit; rerun",
        "// `python3 tools/gen_unicode_tables.py` instead. Every table is sorted by code point.",
        "",
        f"constexpr char kUnicodeVersion[] = \"{version}\";",
        "",
        range_table("kWhiteSpaceRanges", property_ranges(prop_list, "White_Space"), "White_Space (PropList.txt)."),
        range_table("kCasedRanges", property_ranges(derived, "Cased"), "Cased (DerivedCoreProperties.txt)."),
        range_table("kCaseIgnorableRanges", property_ranges(derived, "Case_Ignorable"),
                    "Case_Ignorable (DerivedCoreProperties.txt)."),
        "// Simple lowercase mappings of UnicodeData.txt with the unconditional single-code-point mappings of",
        "// SpecialCasing.txt applied; code points listed in kMultiLowercase are absent here.",
        f"constexpr LowercaseMapping kSingleLowercase[] = {{\n{format_rows(single_rows, 5)}\n}};",
        "",
        "// Unconditional SpecialCasing.txt lowercase mappings to more than one code point.",
        f"constexpr std::size_t kMaxMultiLowercaseLength = {max_multi};",
        f"constexpr MultiLowercaseMapping kMultiLowercase[] = {{\n" + "\n".join(multi_rows) + "\n};",
        "",
    ])
    args.output.write_text(output, encoding="utf-8", newline="\n")


if __name__ == "__main__":
    main()
