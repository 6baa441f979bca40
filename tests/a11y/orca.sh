#!/usr/bin/env bash
# The window heard through Debian's Orca: the real program on the accessibility
# bus of a private session, on a display of its own with a window manager (so
# that a new window gets the focus), driven by keys alone; orca_test.py checks
# what Orca spoke. Orca, the session and the display are this test's own, with
# a home and XDG directories of their own; only they are ended.
#   orca.sh PROGRAM SIMULATOR WORKDIR LANGUAGE...   (LANGUAGE: en or de)
set -uo pipefail
program=$(realpath "$1") simulator=$(realpath "$2") work=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3   # Debian's, with Orca's modules and python3-pyatspi
launcher=/usr/libexec/at-spi-bus-launcher

for tool in Xvfb xdotool dbus-launch metacity "$launcher" "$python"; do
  command -v "$tool" >/dev/null || { echo "SKIP: needs $tool"; exit 77; }
done
"$python" -c 'import importlib.util as u, sys; sys.exit(not (u.find_spec("orca.orca") and u.find_spec("pyatspi")))' \
  || { echo "SKIP: needs orca and python3-pyatspi"; exit 77; }
rm -rf "$work" && mkdir -p "$work" && cd "$work" && work=$(pwd) || exit 1

export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data \
       XDG_CACHE_HOME=$work/home/cache XDG_RUNTIME_DIR=$work/home/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export GSETTINGS_BACKEND=memory LANG=C.UTF-8 LC_ALL=
unset NO_AT_BRIDGE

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

# A session bus of this test's own, on it the accessibility bus, and the
# window manager.
eval "$(dbus-launch --sh-syntax)" || { echo "FAIL: no session bus"; exit 1; }
export DBUS_SESSION_BUS_ADDRESS
"$launcher" --launch-immediately >bus.out 2>&1 &
pids+=($!)
metacity --sm-disable --no-composite >wm.out 2>&1 &
pids+=($!)

status=0
"$python" "$here/orca_test.py" "$program" "$simulator" "$work" "$@" || status=1
# The station window (ordelink --station), in the same session.
"$python" "$here/orca_station_test.py" "$program" "$simulator" "$work" "$@" || status=1
exit $status
