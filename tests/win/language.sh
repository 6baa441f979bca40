#!/usr/bin/env bash
# The message language from the registry, in the Windows build under Wine:
# each case writes HKCU\Control Panel\International as a user's Windows would
# have it, then starts the probe, which reports the start-up's decision.
#   language.sh PROBE DIR
set -uo pipefail
probe=$1 dir=$2
bash "$(dirname "$0")/prefix.sh" "$dir" core || exit
export WINEPREFIX=$dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null' EXIT
key='HKCU\Control Panel\International'

#  case       value name  data      language (1 English, 2 German)
cases='
   german     Locale      00000407  2
   us         Locale      00000409  1
   swiss      Locale      00000807  1
   austrian   Locale      00000C07  1
   none       -           -         1
   lowercase  locale      00000407  1
'
failed=0
while read -r name value data want; do
  [ -n "$name" ] || continue
  # The registry keeps a value name's first spelling: clear it, then write.
  wine reg delete "$key" /v Locale /f >/dev/null 2>&1
  if [ "$value" != - ]; then
    wine reg add "$key" /v "$value" /t REG_SZ /d "$data" /f >/dev/null 2>&1 \
      || { echo "FAIL $name: cannot write the registry"; failed=1; continue; }
  fi
  got=$(wine "$probe" 2>&1 | tr -d '\r')
  if [ "${got%% value*}" = "language $want" ]; then
    echo "ok   $name: $got"
  else
    echo "FAIL $name: wanted language $want, got: $got"
    failed=1
  fi
done <<<"$cases"
exit $failed
