#!/usr/bin/env bash
# The Windows program as a user runs it, under Wine on a display of its own:
# beside its update file, the native virtual instrument on COM3 (Wine's port
# mapping points COM3 at the instrument's pseudo-terminal, the other COM names
# at nothing); xdotool presses Scan and answers the final message.
#   run.sh english|german|silent EXE SIM WORKDIR [instrument options]
#   run.sh station EXE SIM WORKDIR    the station window (--station) updates the
#                                     instrument, and Ctrl+Q closes it
#   run.sh umlaut-argument|umlaut-folder|cyrillic-argument|cyrillic-folder EXE SIM WORKDIR
#                                     an update file named outside ASCII
#                                     ("Jürgen Müller\Prüfung fw.mz",
#                                     "прошивка\固件.mot"), given as the
#                                     argument or found beside the program
#   run.sh shot EXE SIM WORKDIR PNG [DPI]   a picture of a transfer at line
#                                     speed, in Wine's desktop window with its
#                                     title bars; DPI 192 shows a 200 % screen
# The cases share one Wine prefix (WORKDIR/../prefix) and run one at a time.
# ORDELINK_VERSION (set by CTest) is the version in the main window's title.
set -uo pipefail
case_=$1 exe=$2 sim=$3 work=$4
export WINEPREFIX=${WINEPREFIX:-$(dirname "$work")/prefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine reads Unix file names and arguments in the locale's character set.
export LC_ALL=C.UTF-8

for tool in wine xdotool Xvfb; do
  command -v $tool >/dev/null || { echo "SKIP: needs $tool"; exit 77; }
done
{ [ -f "$exe" ] && [ -x "$sim" ]; } || { echo "FAIL: needs $exe and $sim (build the Linux program first)"; exit 1; }

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wineserver -k 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in program.out program.err sim.err report.txt; do [ -s "$work/$f" ] && { echo "--- $f"; tail -n 20 "$work/$f"; }; done; exit 1; }

rm -rf "$work" && mkdir -p "$work/ports" && cd "$work" || exit 1

# A display of this run's own: windows without a manager all sit at (0, 0).
exec 3> >(cat >xvfb.number)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >xvfb.out 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 200); do [ -s xvfb.number ] && break; sleep 0.1; done
[ -s xvfb.number ] || fail "Xvfb did not start"
DISPLAY=:$(cat xvfb.number)
export DISPLAY

# The program beside exactly one update file: random bytes as S3
# records of 32 bytes from 0x10000, CR LF line ends, gzip-compressed.
bytes=24000
dpi=96
[ "$case_" = shot ] && { shot=$5; dpi=${6:-96}; set -- "${@:1:4}" --line-rate; bytes=120000; }
head -c $bytes /dev/urandom >firmware.bin
objcopy -I binary -O srec --srec-forceS3 --srec-len=32 --change-addresses=0x10000 \
  firmware.bin fw.mot || fail "no firmware"
gzip -n -c fw.mot >fw.mz && rm fw.mot
cp "$exe" ordelink.exe
# Names outside ASCII: the update file in a folder of its own; the program
# either gets its Windows path or sits beside it.
folder=. home=. args=()
case $case_ in
umlaut-*) folder="Jürgen Müller" file="Prüfung fw.mz" ;;
cyrillic-*) folder="прошивка" file="固件.mot" ;;
esac
if [ "$folder" != . ]; then
  mkdir -p "$folder"
  if [ "${file##*.}" = mz ]; then mv fw.mz "$folder/$file"; else gunzip -c fw.mz >"$folder/$file" && rm fw.mz; fi
  case $case_ in
  *-argument) args=("$(winepath -w "$work/$folder/$file" 2>/dev/null)") ;;
  *-folder) mv ordelink.exe "$folder/" && home=$folder ;;
  esac
fi

# The instrument on a pseudo-terminal, which Wine's COM3 leads to.
"$sim" --ports 3 --instrument 3 --link "$work/ports" --image "$work/image.bin" \
  --report "$work/report.txt" "${@:5}" >sim.out 2>sim.err &
sim_pid=$!
pids+=("$sim_pid")
for _ in $(seq 100); do [ -e ports/com3 ] && break; sleep 0.1; done
[ -e ports/com3 ] || fail "the instrument did not start"
pty=$(readlink -f ports/com3)
# The prefix (made on first use, slow): the port mapping and the user's locale.
locale=00000409
[ "$case_" = german ] && locale=00000407
{
  wine reg add 'HKLM\Software\Wine\Ports' /v COM3 /t REG_SZ /d "$pty" /f
  for n in 1 2 4 5 6 7 8 9; do
    wine reg add 'HKLM\Software\Wine\Ports' /v COM$n /t REG_SZ /d /nonexistent/ordelink-com$n /f
  done
  wine reg add 'HKCU\Control Panel\International' /v Locale /t REG_SZ /d $locale /f
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f
  wineserver -k
} >prefix.log 2>&1 || fail "cannot set up the Wine prefix: $(tail -n 5 prefix.log)"
# Wine draws the title bars' buttons with Marlett's symbols; a prefix that
# does not find the font shows its letters ("0 1 r") instead.
marlett=/usr/share/wine/fonts/marlett.ttf
[ -f "$marlett" ] && cp "$marlett" "$WINEPREFIX/drive_c/windows/Fonts/"

# The other COM names lead nowhere on the Windows side too: Wine opens a port
# whose device is missing and only fails its first settings call.
for n in 1 2 4 5 6 7 8 9; do export ORDELINK_COM$n='C:\nonexistent\ordelink-com'$n; done
unset ORDELINK_COM3
# A window just mapped may not take the focus yet; Wine takes a moment to
# pass the focus on to the window's own controls before a key reaches them.
press() {
  for _ in $(seq 20); do
    if xdotool windowfocus --sync "$1" 2>/dev/null; then
      sleep 0.5
      [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && xdotool key "$2" && return 0
    fi
    sleep 0.2
  done
  return 1
}
if [ "$case_" = shot ]; then
  wine explorer /desktop=ordelink,$((400 * dpi / 96))x$((150 * dpi / 96)) ordelink.exe >program.out 2>program.err &
  pids+=($!)
  for _ in $(seq 300); do
    scan=$(xdotool search --onlyvisible --name '^autoscan powermeter$' 2>/dev/null | head -n 1)
    [ -n "$scan" ] && break
    sleep 0.1
  done
  [ -n "$scan" ] || fail "no scan dialog"
  xdotool mousemove $((390 * dpi / 96)) $((140 * dpi / 96))
  press "$scan" Return || fail "cannot press Scan"
  sleep "${ORDELINK_SHOT_AFTER:-16}"   # the 5 s scan, the erase, a part of the lines
  import -window "$(xdotool search --name '^ordelink - Wine desktop$' | head -n 1)" "$shot" || fail "no picture"
  exit 0
fi
if [ "$case_" = station ]; then
  # The station window: the instrument on COM3, already on, is heard and
  # updated; with nothing running Ctrl+Q closes the window, and the program
  # ends with the station's status.
  wine ordelink.exe -d --station fw.mz --position A1=COM3 --report units.jsonl >program.out 2>program.err &
  app=$!
  pids+=("$app")
  for _ in $(seq 600); do grep -q '"result":0' units.jsonl 2>/dev/null && break; sleep 0.1; done
  grep -q '"position":"A1"' units.jsonl 2>/dev/null || fail "no record of the unit at A1"
  station=
  for _ in $(seq 100); do
    station=$(xdotool search --onlyvisible --name "^ordelink station ${ORDELINK_VERSION:?}\$" 2>/dev/null | head -n 1)
    [ -n "$station" ] && break
    sleep 0.1
  done
  [ -n "$station" ] || fail "no station window"
  press "$station" ctrl+q || fail "cannot press Ctrl+Q"
  for _ in $(seq 150); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
  kill -0 $app 2>/dev/null && fail "the station window did not close"
  wait $app
  status=$?
  [ $status = 0 ] || fail "exit status $status"
  kill $sim_pid && wait $sim_pid
  cmp -s image.bin firmware.bin || fail "the instrument's flash differs from the firmware"
  echo "PASS: $case_"
  exit 0
fi
wine "$home/ordelink.exe" -d -p 20 "${args[@]}" >program.out 2>program.err &
app=$!
pids+=("$app")
xdotool mousemove 1000 700   # no tool tips

# The visible window of the program with this name ("" for the nameless
# message box), within the given seconds.
window() {
  local id name
  for _ in $(seq $(($2 * 10 + 1))); do
    for id in $(xdotool search --onlyvisible --pid $app 2>/dev/null); do
      name=$(xdotool getwindowname "$id" 2>/dev/null) || continue
      [ "$name" = "$1" ] && { echo "$id"; return 0; }
    done
    kill -0 $app 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
windows() { for id in $(xdotool search --pid "$app" 2>/dev/null); do echo "$id '$(xdotool getwindowname "$id")'"; done; }

gone() {  # true once no window of the program has this name (within 10 s)
  for _ in $(seq 100); do window "$1" 0 >/dev/null || return 0; sleep 0.1; done
  return 1
}
click() {  # window, x, y
  xdotool mousemove --window "$1" "$2" "$3" click 1 mousemove 1000 700
}

scan_title="autoscan powermeter"
[ "$case_" = german ] && scan_title="Suche Instrument"
scan=$(window "$scan_title" 60) || fail "no scan dialog \"$scan_title\"; windows: $(windows)"
if [ "$case_" = german ]; then
  # Cancel the scan, open the settings: their title carries an umlaut, which
  # must reach Windows whole; then Start brings the scan dialog back.
  { press "$scan" Escape && gone "$scan_title"; } || fail "cannot cancel the scan"
  main=$(window "ordelink ${ORDELINK_VERSION:?}" 5) || fail "no main window; windows: $(windows)"
  click "$main" 45 85   # the settings button, second in the row under the panel
  settings=$(window "Übertragungs Einstellungen" 10) || fail "no settings dialog with its German title; windows: $(windows)"
  { press "$settings" Escape && gone "Übertragungs Einstellungen"; } || fail "cannot close the settings"
  click "$main" 75 85   # the start button
  scan=$(window "$scan_title" 10) || fail "no scan dialog after Start; windows: $(windows)"
fi
press "$scan" Return || fail "cannot press Scan"
# The final message box has no name; other nameless windows (the scan dialog
# on its way out) may pass by first and cannot take the focus.
answered=0
for _ in $(seq 120); do
  box=$(window "" 1) || { kill -0 $app 2>/dev/null || break; continue; }
  press "$box" Return && { answered=1; break; }
done
[ $answered = 1 ] || fail "no final message box; windows: $(windows)"
for _ in $(seq 150); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
kill -0 $app 2>/dev/null && fail "the program did not end after its final message"
# The instrument writes its report and image when it ends.
kill $sim_pid && wait $sim_pid
[ -f report.txt ] || fail "no report from the instrument"

case $case_ in
english|german|*-folder)
  cmp -s image.bin firmware.bin || fail "the instrument's flash differs from the firmware"
  grep -q "finded files: 1" program.out || fail "the program did not find its update file"
  grep -q "UPDATE" program.err && fail "the program reported a failure"
  ;;
*-argument)
  cmp -s image.bin firmware.bin || fail "the instrument's flash differs from the firmware"
  grep -q "finded files" program.out && fail "the argument was not taken: the program searched its folder"
  grep -q "UPDATE" program.err && fail "the program reported a failure"
  ;;
silent)
  grep -q "UPDATE communication error!" program.err || fail "no communication error reported"
  grep -q "GO" report.txt && fail "the firmware was started"
  ;;
esac
echo "PASS: $case_"
