#!/usr/bin/env bash
# Makes the Wine prefix DIR/prefix of one test group, afresh.
#   prefix.sh DIR core    for programs that touch no port
#   prefix.sh DIR ports   COM3 and COM4 lead to DIR/ports/com3 and com4 (links
#                         that the virtual instrument makes for each run), every
#                         other COM name to nothing: no real port is ever opened
set -uo pipefail
dir=$1 kind=$2
command -v wine >/dev/null || { echo "SKIP: needs wine"; exit 77; }
export WINEPREFIX=$dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null; rm -rf "$WINEPREFIX"; fi
mkdir -p "$dir/ports"
{
  wineboot -i || exit 1
  if [ "$kind" = ports ]; then
    for n in 1 2 3 4 5 6 7 8 9; do
      device=/nonexistent/ordelink-com$n
      [ $n = 3 ] || [ $n = 4 ] && device=$dir/ports/com$n
      wine reg add 'HKLM\Software\Wine\Ports' /v COM$n /t REG_SZ /d "$device" /f || exit 1
    done
  fi
  wineserver -w
} >"$dir/prefix.log" 2>&1 || { echo "FAIL: cannot make $WINEPREFIX"; tail -n 20 "$dir/prefix.log"; exit 1; }
echo "prefix ready: $WINEPREFIX"
