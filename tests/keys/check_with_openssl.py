#!/usr/bin/env python3
"""Checks the recorded S-expressions of the key fixtures against the numbers
that `openssl rsa -text` and `openssl dsa -text` print for the same keys.

    check_with_openssl.py FIXTURE_DIR

The fixtures are throwaway keys made for the tests with openssl: RSA and DSA
keys of each object kind, an elliptic-curve SubjectPublicKeyInfo and a
certificate. The .sexp files are what key-recast writes for them. The same
RSA and DSA keys also stand in the forms that key-recast -x reads (made with
openssl pkcs8, rsa and dsa, and with ssh-keygen -p, -y and -e; those
encrypted with the passphrase in `passphrase`), beside EC and Ed25519 keys;
key_recast_extended_test checks them against these .sexp files.
"""
import re
import subprocess
import sys


def parse_canonical(data):
    pos = 0

    def item():
        nonlocal pos
        if data[pos:pos + 1] == b'(':
            pos += 1
            items = []
            while data[pos:pos + 1] != b')':
                items.append(item())
            pos += 1
            return items
        m = re.match(rb'(\d+):', data[pos:])
        n = int(m.group(1))
        pos += len(m.group(0))
        s = data[pos:pos + n]
        pos += n
        return s

    tree = item()
    assert pos == len(data), 'bytes after the expression'
    return tree


def openssl_numbers(command, path):
    text = subprocess.run(command + ['-in', path, '-text', '-noout'],
                          capture_output=True, text=True, check=True).stdout
    numbers, name = {}, None
    for line in text.splitlines():
        m = re.match(r'^(\w+):\s*(\d+)?\s*(\(0x[0-9a-f]+\))?\s*$', line)
        if m:
            name = m.group(1)
            if m.group(2):
                numbers[name], name = int(m.group(2)), None
            else:
                numbers[name] = ''
        elif name and line.startswith(' '):
            numbers[name] += line.strip().replace(':', '')
    return {k: int(v, 16) if isinstance(v, str) else v
            for k, v in numbers.items()}


def check(directory, sexp, kind, algorithm, numbers, mapping):
    tree = parse_canonical(open(f'{directory}/{sexp}', 'rb').read())
    assert tree[0] == kind.encode() and tree[1][0] == algorithm.encode(), sexp
    pairs = {p[0].decode(): p[1] for p in tree[1][1:]}
    assert list(pairs) == list(mapping), (sexp, list(pairs))
    for ours, theirs in mapping.items():
        v = pairs[ours]
        minimal = v[0] < 0x80 and (len(v) == 1 or v[0] != 0 or v[1] >= 0x80)
        assert minimal, (sexp, ours, 'not minimal two\'s complement')
        assert int.from_bytes(v, 'big') == numbers[theirs], (sexp, ours)
    print(f'{sexp}: {len(mapping)} numbers agree with openssl')


def main():
    d = sys.argv[1]
    rsa = openssl_numbers(['openssl', 'rsa'], f'{d}/rsa-private.pem')
    dsa = openssl_numbers(['openssl', 'dsa'], f'{d}/dsa-private.pem')
    rsa_names = {'n': 'modulus', 'e': 'publicExponent',
                 'd': 'privateExponent', 'p': 'prime1', 'q': 'prime2',
                 'a': 'exponent1', 'b': 'exponent2', 'c': 'coefficient'}
    rsa_public = {k: rsa_names[k] for k in 'ne'}
    dsa_names = {'p': 'P', 'q': 'Q', 'g': 'G', 'y': 'pub', 'x': 'priv'}
    dsa_public = {k: dsa_names[k] for k in 'pqgy'}
    check(d, 'rsa-private.sexp', 'private-key', 'rsa-pkcs1', rsa, rsa_names)
    check(d, 'rsa-public.sexp', 'public-key', 'rsa-pkcs1', rsa, rsa_public)
    check(d, 'rsa-spki.sexp', 'public-key', 'rsa-pkcs1', rsa, rsa_public)
    check(d, 'dsa-private.sexp', 'private-key', 'dsa', dsa, dsa_names)
    check(d, 'dsa-spki.sexp', 'public-key', 'dsa', dsa, dsa_public)


if __name__ == '__main__':
    main()
