#!/usr/bin/env bash
# The window at each screen scale: the program writes its windows' sizes
# (ORDELINK_LAYOUT_REPORT) on a display of its own, set to the scale of each
# case of its system, and the sizes are checked against those at 100 %.
#   scale.sh linux PROGRAM WORKDIR     GTK, scaled by GDK_SCALE
#   scale.sh windows EXE WORKDIR       under Wine, in a throw-away prefix, the
#                                      DPI set as Windows keeps it (LogPixels)
set -uo pipefail
system=$1 program=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)

# system   setting        scale  pictures (the scale of the button pictures shown)
cases='
  linux    GDK_SCALE=1    1      1
  linux    GDK_SCALE=2    2      2
  windows  LogPixels=96   1      1
  windows  LogPixels=144  1.5    1
  windows  LogPixels=192  2      2
'
# At 100 %: the main window's client area and the status panel's picture.
client='240 108' picture='230 70'
slack=3   # pixels of rounding and font hinting allowed

for tool in Xvfb $([ "$system" = windows ] && echo wine); do
  command -v "$tool" >/dev/null || { echo "SKIP: needs $tool"; exit 77; }
done
[ -f "$program" ] || { echo "FAIL: no $program"; exit 1; }
program=$(realpath "$program")
rm -rf "$work" && mkdir -p "$work" && cd "$work" && work=$(pwd) || exit 1

pids=()
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {   # Wine's processes before their display
  [ "$system" = windows ] && wineserver -k 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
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
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

if [ "$system" = windows ]; then
  bash "$here/../win/prefix.sh" "$work" core || exit
  export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  cp "$program" ordelink.exe
fi

# Writes the report of one case to the file named. The program works in its
# own directory: the Windows one finds its report beside it, in this one.
measure() {  # setting, report
  rm -f "$2"
  case $1 in
  GDK_SCALE=*)
    env "$1" ORDELINK_LAYOUT_REPORT="$work/$2" "$program" >>program.out 2>&1 ;;
  LogPixels=*)
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "${1#*=}" /f \
      >>program.out 2>&1 || return 1
    # Wine's own errors stay on: a start that writes no report says why.
    WINEDEBUG=fixme-all ORDELINK_LAYOUT_REPORT="$2" wine ordelink.exe >>program.out 2>&1 ;;
  esac
}

failed=0
base=
first=1
while read -r sys setting scale pictures; do
  [ "$sys" = "$system" ] || continue
  report=report-${setting#*=}.txt
  measure "$setting" "$report"
  status=$?
  if [ $status != 0 ] || [ ! -s "$report" ]; then
    echo "FAIL $setting: exit status $status, report of $(wc -c <"$report" 2>/dev/null || echo no) bytes"
    tail -n 20 program.out; failed=1; first=; continue
  fi
  # The first case is the 100 % one, the measure of the others: without it
  # they are shown, not judged against each other.
  if [ -n "$first" ]; then base=$report; first=; fi
  if [ -z "$base" ]; then
    echo "---- $setting (no 100 % report to compare with): $(grep -E '^(scale|client|text)' "$report" | tr -d '\r' | tr '\n' ' ')"
    continue
  fi
  if out=$(awk -v scale="$scale" -v pictures="$pictures" -v client="$client" -v picture="$picture" \
            -v slack="$slack" '
    function near(got, want) { return got >= want - slack && got <= want + slack }
    function check(what, got, want) {
      if (!near(got, want)) { print what ": " got ", wanted " want; bad = 1 }
    }
    { sub(/\r$/, "") }   # the Windows program writes CR LF
    FNR == NR { if ($1 == "text") text1 = $2
                if ($1 == "control") need1[$2 " " $3] = $7 " " $8
                next }
    $1 == "scale" && $2 != scale { print "the program runs at scale " $2; bad = 1 }
    $1 == "client" { split(client, c); check("client width", $2, c[1] * scale)
                     check("client height", $3, c[2] * scale) }
    $1 == "picture" { split(picture, p); check("panel picture width", $2, p[1] * scale)
                      check("panel picture height", $3, p[2] * scale) }
    $1 == "text" { check("panel text height", $2, text1 * scale) }
    $1 == "control" {
      name = $2 " " $3 " " $4
      if ($5 < $7 || $6 < $8) { print name " is " $5 " x " $6 ", its content " $7 " x " $8; bad = 1 }
      if ($4 == "wxBitmapButton") { split(need1[$2 " " $3], n)
                                    check(name " picture width", $7, n[1] * pictures) }
    }
    END { exit bad }' "$base" "$report"); then
    echo "ok   $setting: $(grep -E '^(client|text)' "$report" | tr -d '\r' | tr '\n' ' ')"
  else
    echo "FAIL $setting:"
    # shellcheck disable=SC2001  # indents every line of the text
    sed 's/^/  /' <<<"$out"; sed 's/^/  | /' "$report"; failed=1
  fi
done <<<"$cases"
exit $failed
