#!/usr/bin/env bash
# The trace line of -d reaches the debugger channel (Wine shows OutputDebugStringA
# under its debugstr channel) and, the program having a standard error, that too.
#   debug.sh PROBE PREFIX
set -uo pipefail
export WINEPREFIX=$2 WINEDEBUG=-all,+debugstr
err=$(wine "$1" 2>&1 >/dev/null | tr -d '\r')
status=0
grep -qF 'OutputDebugStringA "debug channel 7\n"' <<<"$err" || { echo "FAIL: not on the debugger channel"; status=1; }
grep -qx 'debug channel 7' <<<"$err" || { echo "FAIL: not on standard error"; status=1; }
if [ $status = 0 ]; then echo "PASS"; else printf '%s\n' "$err" | head -n 20; fi
exit $status
