#!/usr/bin/env bash
# Builds the Debian package, has lintian check it (any error fails), then
# unpacks it into a scratch root and runs each installed program once, and
# formats an installed manual page.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset package
deb=$(ls build/default/kestrel-tools_*.deb)
lintian --fail-on error --tag-display-limit 0 "$deb"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
bin=$root/usr/bin
[ "$(printf abc | "$bin/kestrel-digest" -a sha1)" = \
  "a9993e364706816a ba3e25717850c26c 9cd0d89d sha1" ]
[ "$(printf '(a "b c")' | "$bin/tree-recast" -s canonical)" = "(1:a3:b c)" ]
cmp <("$bin/key-recast" tests/keys/rsa-public.pem) tests/keys/rsa-public.sexp
cmp <("$bin/key-recast" -x --passphrase-file=tests/keys/passphrase \
  tests/keys/rsa-pkcs8-aes.pem) tests/keys/rsa-private.sexp
cmp <("$bin/kestrel-digest" -j 2 -a sha256 tests/keys/*.pem) \
  <("$bin/kestrel-digest" -a sha256 tests/keys/*.pem)
[ "$("$bin/kestrel-noise" 1 | head -c 3 | wc -c)" -eq 3 ]
zcat "$root/usr/share/man/man1/tree-recast.1.gz" | groff -man -Tutf8 >/dev/null
for program in kestrel-digest kestrel-noise key-recast tree-recast; do
  [ -s "$root/usr/share/bash-completion/completions/$program" ]
done
echo "package $deb: lintian clean, programs run"
