#!/usr/bin/env python3
"""Writes src/vdr/util/generated/collation_tables.{hpp,cpp} from Debian-packaged Unicode data.

Inputs: the DUCET allkeys.txt that Perl's Unicode::Collate ships, and UnicodeData.txt and
SpecialCasing.txt of the unicode-data package. Run from the repository root:

    tools/generate_collation_tables.py [--allkeys PATH] [--ucd DIR]

The build uses the committed output; this script is only needed to regenerate it.
"""
import argparse
import glob
import os
import re
import sys

PAGE_SHIFT = 8
PAGE_SIZE = 1 << PAGE_SHIFT
STARTER_FLAG = 0x8000
COMBINING_BLOCKS = [(0x0300, 0x036F), (0x1AB0, 0x1AFF), (0x1DC0, 0x1DFF), (0x20D0, 0x20FF)]


def default_allkeys():
    found = sorted(glob.glob('/usr/share/perl/*/Unicode/Collate/allkeys.txt'))
    return found[-1] if found else '/usr/share/unicode/allkeys.txt'


def read_allkeys(path):
    version = '?'
    entries = []
    element = re.compile(r'\[([.*])([0-9A-F]{4,5})\.([0-9A-F]{4})\.([0-9A-F]{4})\]')
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('@version'):
                version = line.split()[1]
            line = line.split('#')[0].strip()
            if not line or line.startswith('@'):
                continue
            cps, keys = line.split(';')
            cps = [int(x, 16) for x in cps.split()]
            elements = [(v, int(p, 16), int(s, 16), int(t, 16)) for v, p, s, t in element.findall(keys)]
            entries.append((cps, elements))
    return version, entries


def read_unicode_data(directory):
    category, decomposition, upper = {}, {}, {}
    with open(os.path.join(directory, 'UnicodeData.txt'), encoding='utf-8') as f:
        for line in f:
            fields = line.split(';')
            cp = int(fields[0], 16)
            category[cp] = fields[2]
            if fields[5] and not fields[5].startswith('<'):
                decomposition[cp] = [int(x, 16) for x in fields[5].split()]
            if fields[12]:
                upper[cp] = [int(fields[12], 16)]
    # Unconditional full mappings replace the simple ones (U+00DF -> SS).
    with open(os.path.join(directory, 'SpecialCasing.txt'), encoding='utf-8') as f:
        for line in f:
            line = line.split('#')[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(';')]
            if len(fields) >= 5 and fields[4]:
                continue  # language- or context-dependent
            upper[int(fields[0], 16)] = [int(x, 16) for x in fields[3].split()]
    upper = {cp: m for cp, m in upper.items() if m != [cp]}
    return category, decomposition, upper


def triples(elements):
    return tuple((p, s, t) for _, p, s, t in elements)


def build_weights(entries, category):
    # Listed: single code points from U+0030 whose first element is non-variable with a primary.
    listed = {}
    for cps, elements in entries:
        if len(cps) == 1 and cps[0] >= 0x30 and elements and elements[0][0] == '.' and elements[0][1] != 0:
            listed[cps[0]] = triples(elements)
    # Contractions: pairs that start with a listed letter.
    contractions = {}
    for cps, elements in entries:
        if len(cps) == 2 and cps[0] in listed and category.get(cps[0], 'Cn').startswith('L'):
            contractions[(cps[0], cps[1])] = triples(elements)
    ranks = {}
    for key in sorted(set(listed.values()) | set(contractions.values())):
        ranks[key] = len(ranks) + 1
    weights = {cp: ranks[key] for cp, key in listed.items()}
    contraction_weights = {pair: ranks[key] for pair, key in contractions.items()}
    assert len(ranks) < STARTER_FLAG
    return weights, contraction_weights, len(ranks)


def full_decomposition(cp, decomposition):
    if cp in decomposition:
        return [x for part in decomposition[cp] for x in full_decomposition(part, decomposition)]
    return [cp]


def in_combining_block(cp):
    return any(lo <= cp <= hi for lo, hi in COMBINING_BLOCKS)


def build_unaccent(decomposition):
    result = {}
    for cp in decomposition:
        full = full_decomposition(cp, decomposition)
        kept = [x for x in full if not in_combining_block(x)]
        if kept and len(kept) < len(full):
            result[cp] = kept
    return result


def utf8(cps):
    return ''.join(chr(c) for c in cps).encode('utf-8')


def two_stage(values, last):
    """Pages of PAGE_SIZE values with identical pages shared; page 0 is all zero."""
    page_count = (last >> PAGE_SHIFT) + 1
    pages = [tuple([0] * PAGE_SIZE)]
    index = {pages[0]: 0}
    stage1 = []
    for page in range(page_count):
        base = page << PAGE_SHIFT
        content = tuple(values.get(base + i, 0) for i in range(PAGE_SIZE))
        if content not in index:
            index[content] = len(pages)
            pages.append(content)
        stage1.append(index[content])
    return stage1, pages


def c_array(ctype, name, values, per_line=16, fmt='{}'):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append('    ' + ', '.join(fmt.format(v) for v in values[i:i + per_line]) + ',')
    return 'const {} {}[] = {{\n{}\n}};\n'.format(ctype, name, '\n'.join(lines))


def c_string(data):
    out = []
    for i in range(0, len(data), 32):
        out.append('    "' + ''.join('\\x{:02x}'.format(b) for b in data[i:i + 32]) + '"')
    return '\n'.join(out) if out else '    ""'


def text_table(name, mapping):
    """Two-stage table of 1-based indices into (offset, length) entries of one byte pool."""
    keys = sorted(mapping)
    pool = bytearray()
    entries = []
    values = {}
    for n, cp in enumerate(keys, start=1):
        text = utf8(mapping[cp])
        entries.append((len(pool), len(text)))
        pool += text
        values[cp] = n
    stage1, pages = two_stage(values, keys[-1])
    out = []
    out.append(c_array('std::uint16_t', name + 'Pages', stage1))
    out.append(c_array('std::uint16_t', name + 'Index', [v for page in pages for v in page]))
    out.append('const TextEntry {}Entries[] = {{\n    {{0, 0}},\n{}\n}};\n'.format(
        name, '\n'.join('    {{{}, {}}},'.format(o, l) for o, l in entries)))
    out.append('const char {}Text[] =\n{};\n'.format(name, c_string(bytes(pool))))
    out.append('const TextTable {0} = {{{0}Pages, {1}, {0}Index, {0}Entries, {0}Text}};\n'.format(name, len(stage1)))
    return ''.join(out), len(keys)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--allkeys', default=default_allkeys())
    parser.add_argument('--ucd', default='/usr/share/unicode')
    parser.add_argument('--out', default='src/vdr/util/generated')
    parser.add_argument('--check', action='store_true', help='fail when the files in --out differ from the output')
    args = parser.parse_args()

    version, entries = read_allkeys(args.allkeys)
    category, decomposition, upper = read_unicode_data(args.ucd)
    weights, contractions, max_weight = build_weights(entries, category)
    unaccent = build_unaccent(decomposition)

    starters = sorted({s for s, _ in contractions})
    flagged = {cp: w | (STARTER_FLAG if cp in starters else 0) for cp, w in weights.items()}
    stage1, pages = two_stage(flagged, max(weights))

    starter_rows, pair_rows = [], []
    for s in starters:
        followers = sorted(f for t, f in contractions if t == s)
        starter_rows.append('    {{0x{:04X}, {}, {}}},'.format(s, len(pair_rows), len(followers)))
        pair_rows.extend('    {{0x{:04X}, {}}},'.format(f, contractions[(s, f)]) for f in followers)

    upper_code, upper_count = text_table('upperCase', upper)
    unaccent_code, unaccent_count = text_table('unaccent', unaccent)

    header = '''// Generated by tools/generate_collation_tables.py from DUCET {version} and the Unicode
// character database; do not edit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdr::util::generated {{

inline constexpr unsigned collationPageShift = {shift};
inline constexpr std::uint16_t collationStarterFlag = 0x{flag:04X};
// Unlisted code points weigh their value plus this, after every listed one.
inline constexpr std::uint32_t collationUnlistedOffset = {offset};
inline constexpr std::uint32_t collationMaxWeight = {max_weight};
inline constexpr std::size_t collationListedCount = {listed};

// Page index per block of code points, then the pages of weights (0: not listed).
extern const std::uint16_t collationWeightPages[];
inline constexpr std::size_t collationWeightPageCount = {page_count};
extern const std::uint16_t collationWeightData[];

struct ContractionStarter {{
    char32_t starter;
    std::uint16_t first;
    std::uint16_t count;
}};
struct Contraction {{
    char32_t follower;
    std::uint16_t weight;
}};
inline constexpr std::size_t contractionStarterCount = {starter_count};
extern const ContractionStarter contractionStarters[];  // sorted by starter
extern const Contraction contractions[];                 // sorted by follower per starter

struct TextEntry {{
    std::uint32_t offset;
    std::uint8_t length;
}};
struct TextTable {{
    const std::uint16_t* pages;
    std::size_t pageCount;
    const std::uint16_t* index;  // 1-based into entries, 0: no entry
    const TextEntry* entries;
    const char* text;
}};
inline constexpr std::size_t upperCaseCount = {upper_count};
inline constexpr std::size_t unaccentCount = {unaccent_count};
extern const TextTable upperCase;  // full upper-case mappings
extern const TextTable unaccent;   // characters without their diacritics

}}  // namespace vdr::util::generated
'''.format(version=version, shift=PAGE_SHIFT, flag=STARTER_FLAG, offset=max_weight + 1, max_weight=max_weight,
           listed=len(weights), page_count=len(stage1), starter_count=len(starters), upper_count=upper_count,
           unaccent_count=unaccent_count)

    source = ['// Generated by tools/generate_collation_tables.py from DUCET {}; do not edit.\n'.format(version),
              '#include <vdr/util/generated/collation_tables.hpp>\n\n',
              '// clang-format off\nnamespace vdr::util::generated {\n\n']
    source.append(c_array('std::uint16_t', 'collationWeightPages', stage1))
    source.append(c_array('std::uint16_t', 'collationWeightData', [v for page in pages for v in page]))
    source.append('const ContractionStarter contractionStarters[] = {{\n{}\n}};\n'.format('\n'.join(starter_rows)))
    source.append('const Contraction contractions[] = {{\n{}\n}};\n'.format('\n'.join(pair_rows)))
    source.append(upper_code)
    source.append(unaccent_code)
    source.append('\n}  // namespace vdr::util::generated\n// clang-format on\n')

    outputs = {'collation_tables.hpp': header, 'collation_tables.cpp': ''.join(source)}
    if args.check:
        stale = []
        for name, text in outputs.items():
            path = os.path.join(args.out, name)
            try:
                with open(path, encoding='utf-8') as f:
                    if f.read() == text:
                        continue
            except FileNotFoundError:
                pass
            stale.append(path)
        if stale:
            print('out of date: ' + ', '.join(stale), file=sys.stderr)
            sys.exit(1)
        print('collation tables are up to date')
        return
    os.makedirs(args.out, exist_ok=True)
    for name, text in outputs.items():
        with open(os.path.join(args.out, name), 'w', encoding='utf-8') as f:
            f.write(text)
    print('DUCET {}: {} weighted code points (max weight {}), {} contraction starters, {} contractions, '
          '{} upper-case mappings, {} unaccent entries'.format(version, len(weights), max_weight, len(starters),
                                                               len(contractions), upper_count, unaccent_count),
          file=sys.stderr)


if __name__ == '__main__':
    main()
