#!/usr/bin/env python3
"""Write a C++ header naming every id of strings.tsv.

Usage: string_ids.py strings.tsv StringIds.h

Name rule: "k" + the id + "_" + the first three words of the text, each
word's first letter upper-cased, accents dropped (á -> a, ñ -> n), other
non-ASCII letters, printf/Qt placeholders (%s, %0.0f, %1) and escapes
(\\n) left out, and Spanish articles, prepositions and the like (STOP)
skipped unless the text has nothing else; a text without words gives just
"k" + the id. The id makes every name unique, and a name only changes when
its text's first words do.
"""
import re
import sys
import unicodedata

PLACEHOLDER = re.compile(r'%(?:[-+ #0]*\d*(?:\.\d+)?[a-zA-Z%]|\d+)|\\.')
WORDS = 3
STOP = {'a', 'al', 'con', 'de', 'del', 'e', 'el', 'en', 'es', 'la', 'las', 'le', 'lo', 'los',
        'o', 'para', 'por', 'que', 'se', 'su', 'sus', 'un', 'una', 'unos', 'unas', 'y'}


def ascii_words(text):
    text = PLACEHOLDER.sub(' ', text)
    plain = unicodedata.normalize('NFKD', text).encode('ascii', 'ignore').decode('ascii')
    return [w for w in re.split(r'[^A-Za-z0-9]+', plain) if w]


def name_of(ident, text):
    words = ascii_words(text)
    words = ([w for w in words if w.lower() not in STOP] or words)[:WORDS]
    gist = ''.join(w[0].upper() + w[1:] for w in words)
    return f'k{ident}_{gist}' if gist else f'k{ident}'


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    rows = []
    seen = set()
    with open(argv[1], encoding='utf-8') as f:
        for no, line in enumerate(f, 1):
            line = line.rstrip('\r\n')
            ident, tab, text = line.partition('\t')
            if not tab or not ident.isdigit():
                continue
            if ident in seen:
                print(f'{argv[1]}:{no}: id {ident} appears twice', file=sys.stderr)
                return 1
            seen.add(ident)
            rows.append((int(ident), name_of(ident, text)))
    out = ['// Generated from res/strings.tsv by res/string_ids.py; do not edit.',
           '#pragma once', '', 'namespace Str {']
    out += [f'inline constexpr unsigned {name} = {ident};' for ident, name in sorted(rows)]
    out += ['}', '']
    with open(argv[2], 'w', encoding='utf-8') as f:
        f.write('\n'.join(out))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
