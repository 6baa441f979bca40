#!/usr/bin/env bash
# Signs a Windows program or installer with Authenticode (osslsigncode):
# SHA-256, the program's name and the given key and certificate (PEM files; a
# key with a pass phrase takes it from ORDELINK_SIGN_PASS). No time stamp: that
# would need a time-stamping server.
#   sign.sh KEY CERT IN OUT
set -euo pipefail
key=$1 cert=$2 in=$3 out=$4
pass=()
[ -n "${ORDELINK_SIGN_PASS:-}" ] && pass=(-pass "$ORDELINK_SIGN_PASS")
rm -f "$out"
osslsigncode sign -h sha256 -n ordelink -key "$key" -certs "$cert" \
  "${pass[@]}" -in "$in" -out "$out" >/dev/null
