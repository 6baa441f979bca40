#!/usr/bin/env bash
# Signing with a throwaway key and certificate made here: the signed program
# verifies against that certificate, the unsigned one and one changed after its
# signing do not, and the signed program still runs (under Wine).
#   sign_test.sh ORDELINK-CLI.EXE WORKDIR
set -uo pipefail
exe=$1 work=$2 here=$(dirname "$0")
command -v osslsigncode >/dev/null || { echo "SKIP: needs osslsigncode"; exit 77; }
rm -rf "$work" && mkdir -p "$work"
cd "$work" || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=1; }
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=ordelink test signer" \
  -keyout key.pem -out cert.pem >openssl.log 2>&1 || { cat openssl.log; exit 1; }
bash "$here/sign.sh" key.pem cert.pem "$exe" signed.exe || fail "sign.sh failed"
osslsigncode verify -CAfile cert.pem -in signed.exe >verify.log 2>&1 \
  || { cat verify.log; fail "the signed program does not verify"; }
osslsigncode verify -CAfile cert.pem -in "$exe" >/dev/null 2>&1 && fail "the unsigned program verifies"
cp signed.exe changed.exe
printf 'X' | dd of=changed.exe bs=1 seek=4096 conv=notrunc status=none
osslsigncode verify -CAfile cert.pem -in changed.exe >/dev/null 2>&1 && fail "a program changed after signing verifies"
if command -v wine >/dev/null; then
  export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  out=$(wine ./signed.exe --version 2>/dev/null | tr -d '\r')
  wineserver -k 2>/dev/null
  grep -q '^ordelink-cli [0-9.]*$' <<<"$out" || fail "the signed program does not run: $out"
fi
[ $failed = 0 ] && echo "signing: the signed program verifies and runs; unsigned and changed ones do not verify"
exit $failed
