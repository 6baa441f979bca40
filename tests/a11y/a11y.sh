#!/usr/bin/env bash
# The window through a screen reader's eyes and a keyboard's hands: the real
# program on the real accessibility bus (AT-SPI) of a private session, on a
# display of its own, read and driven by reader.py (the update window) and
# station_reader.py (the station window).
#   a11y.sh PROGRAM SIMULATOR WORKDIR
set -uo pipefail
program=$1 simulator=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3   # Debian's, with its python3-pyatspi
launcher=/usr/libexec/at-spi-bus-launcher

for tool in Xvfb xdotool dbus-launch "$launcher" "$python"; do
  command -v "$tool" >/dev/null || { echo "SKIP: needs $tool"; exit 77; }
done
"$python" -c 'import pyatspi' 2>/dev/null || { echo "SKIP: needs python3-pyatspi"; exit 77; }
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

pids=()
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
exec 3> >(cat >xvfb.number)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >xvfb.out 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 200); do [ -s xvfb.number ] && break; sleep 0.1; done
[ -s xvfb.number ] || { echo "FAIL: Xvfb did not start"; exit 1; }
DISPLAY=:$(cat xvfb.number)
export DISPLAY
unset NO_AT_BRIDGE

# A session bus of this test's own, and on it the accessibility bus.
eval "$(dbus-launch --sh-syntax)" || { echo "FAIL: no session bus"; exit 1; }
export DBUS_SESSION_BUS_ADDRESS
"$launcher" --launch-immediately >bus.out 2>&1 &
pids+=($!)

status=0
"$python" "$here/reader.py" "$(realpath "$program")" "$(realpath "$simulator")" "$work" en de || status=1
# The station window (ordelink --station) on the same bus.
"$python" "$here/station_reader.py" "$(realpath "$program")" "$(realpath "$simulator")" "$work" en de || status=1
exit $status
