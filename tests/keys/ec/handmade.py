#!/usr/bin/env python3
"""Builds the key containers that no tool writes, from ones that tools do.

  handmade.py pkcs8-v2 PKCS8.pem SPKI.pem > OUT.pem
      the PKCS#8 key as version 2, with the SubjectPublicKeyInfo's key
  handmade.py openssh-ed25519 PKCS8.pem SPKI.pem COMMENT > OUT
      the Ed25519 key as an unencrypted openssh-key-v1 container
"""
import base64
import struct
import sys


def pem_body(path):
    lines = open(path).read().splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith("-----BEGIN"))
    end = next(i for i, l in enumerate(lines) if l.startswith("-----END"))
    return base64.b64decode("".join(lines[start + 1:end]))


def pem(label, der):
    b64 = base64.b64encode(der).decode()
    lines = [b64[i:i + 64] for i in range(0, len(b64), 64)]
    return "-----BEGIN %s-----\n%s\n-----END %s-----\n" % (
        label, "\n".join(lines), label)


def element(der, at):
    """The tag, the content's start and end of the element at `at`."""
    tag, n = der[at], der[at + 1]
    at += 2
    if n & 0x80:
        count, n = n & 0x7f, 0
        for b in der[at:at + count]:
            n = n << 8 | b
        at += count
    return tag, at, at + n


def encode(tag, content):
    n = len(content)
    if n < 0x80:
        return bytes([tag, n]) + content
    digits = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(digits)]) + digits + content


def children(der):
    at, out = 0, []
    while at < len(der):
        tag, start, end = element(der, at)
        out.append((tag, der[start:end]))
        at = end
    return out


def spki_key(path):
    _, start, end = element(pem_body(path), 0)
    fields = children(pem_body(path)[start:end])
    return fields[1][1]  # the BIT STRING's content, unused-bits byte first


def pkcs8_v2(pkcs8_path, spki_path):
    der = pem_body(pkcs8_path)
    _, start, end = element(der, 0)
    fields = children(der[start:end])
    assert fields[0] == (0x02, b"\x00")
    body = encode(0x02, b"\x01")
    for tag, content in fields[1:]:
        body += encode(tag, content)
    body += encode(0x81, spki_key(spki_path))
    return pem("PRIVATE KEY", encode(0x30, body))


def ssh_string(b):
    return struct.pack(">I", len(b)) + b


def openssh_ed25519(pkcs8_path, spki_path, comment):
    der = pem_body(pkcs8_path)
    _, start, end = element(der, 0)
    fields = children(der[start:end])
    seed = children(fields[2][1])[0][1]
    public = spki_key(spki_path)[1:]
    assert len(seed) == 32 and len(public) == 32
    blob = ssh_string(b"ssh-ed25519") + ssh_string(public)
    section = struct.pack(">II", 0x12345678, 0x12345678) + blob
    section += ssh_string(seed + public) + ssh_string(comment.encode())
    pad = 1
    while len(section) % 8:
        section += bytes([pad])
        pad += 1
    container = b"openssh-key-v1\0" + ssh_string(b"none") + ssh_string(b"none")
    container += ssh_string(b"") + struct.pack(">I", 1) + ssh_string(blob)
    container += ssh_string(section)
    b64 = base64.b64encode(container).decode()
    lines = [b64[i:i + 70] for i in range(0, len(b64), 70)]
    return ("-----BEGIN OPENSSH PRIVATE KEY-----\n%s\n"
            "-----END OPENSSH PRIVATE KEY-----\n" % "\n".join(lines))


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "pkcs8-v2":
        sys.stdout.write(pkcs8_v2(sys.argv[2], sys.argv[3]))
    elif what == "openssh-ed25519":
        sys.stdout.write(openssh_ed25519(sys.argv[2], sys.argv[3], sys.argv[4]))
    else:
        sys.exit("unknown: " + what)
