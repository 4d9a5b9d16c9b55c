#!/usr/bin/env bash
# Makes p521-long-comment.key and rsa-openssh.keygrip, once; they are kept
# in the repository, so this only documents how they were made (GnuPG
# 2.2, OpenSSH 9.2): gpg-agent's own file of ../ec/p521-openssh added with
# ssh-add, its comment long enough that gpg-agent wraps the Key: value
# inside a quoted string; and the keygrip gpg-agent computes for
# ../rsa-openssh, the name it gives that key's file. A pinentry that
# answers with the empty passphrase makes gpg-agent keep the keys in the
# clear.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'gpgconf --homedir "$work/home" --kill gpg-agent; rm -rf "$work"' EXIT
mkdir -m 700 "$work/home"
cat >"$work/pinentry" <<'PIN'
#!/bin/sh
echo "OK ready"
while read -r command rest; do
  case "$command" in
    GETPIN) echo "D "; echo "OK" ;;
    BYE) echo "OK"; exit 0 ;;
    *) echo "OK" ;;
  esac
done
PIN
chmod +x "$work/pinentry"
printf 'enable-ssh-support\npinentry-program %s\n' "$work/pinentry" \
  >"$work/home/gpg-agent.conf"
export GNUPGHOME="$work/home"
gpg-agent --daemon >/dev/null
export SSH_AUTH_SOCK="$(gpgconf --list-dirs agent-ssh-socket)"
install -m 600 ../ec/p521-openssh "$work/key"
ssh-keygen -q -c -f "$work/key" -C "a comment long enough that gpg-agent \
wraps it over more than one line of its key file, $(printf 'x%.0s' $(seq 60))"
ssh-add "$work/key"
cp "$work"/home/private-keys-v1.d/*.key p521-long-comment.key
rm "$work"/home/private-keys-v1.d/*.key
install -m 600 ../rsa-openssh "$work/rsa"
ssh-add "$work/rsa"
basename "$work"/home/private-keys-v1.d/*.key .key >rsa-openssh.keygrip
