#!/usr/bin/env bash
# ordelink-cli.exe under Wine against the native virtual instrument: its exit
# status table, the port names of Windows, a port that is refused, the port
# search with COM1 on the machine's console, Ctrl-C
# mid-transfer, an update file whose path holds umlauts, Cyrillic and Chinese,
# --all with two instruments at once, and a station's first and second Ctrl-C. The group's prefix (prefix.sh DIR
# ports) leads COM3 and COM4 to DIR/ports/com3 and com4: each case starts its
# instruments (one virtual instrument program per port) and links them there.
#   cli.sh SIM DIR CLI
set -uo pipefail
sim=$(readlink -f "$1") dir=$2 cli=$(readlink -f "$3")
# Wine reads the command line's bytes in the locale's character set.
export WINEPREFIX=$dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
[ -x "$sim" ] || { echo "FAIL: no native instrument at $sim (build the Linux program first)"; exit 1; }
work=$dir/cli
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
windows() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }
failed=0
fail() {  # case, what
  echo "FAIL $1: $2"
  for f in "$1".out "$1".err "$1".sim.err; do [ -s "$f" ] && { echo "--- $f"; tail -n 15 "$f"; }; done
  failed=1
}

# Firmware: random bytes as S3 records of 32 bytes from 0x10000.
head -c 24000 /dev/urandom >firmware.bin
objcopy -I binary -O srec --srec-forceS3 --srec-len=32 --change-addresses=0x10000 \
  firmware.bin firmware.mot || { echo "FAIL: no firmware"; exit 1; }
gzip -c firmware.mot >whole.mz
head -c $(($(stat -c %s whole.mz) * 2 / 3)) whole.mz >damaged.mz
cp firmware.mot other.bin
foreign="Prüfstand/Обновление/固件"
mkdir -p "$foreign" && cp firmware.mot "$foreign/fw.mot"

sims=()
# An instrument on COM<N>, its files named after the case:
#   start_instrument N CASE INSTRUMENT-OPTIONS...
start_instrument() {
  local n=$1 name=$2; shift 2
  mkdir -p "$name.com$n"
  "$sim" --ports "$n" --instrument "$n" --link "$PWD/$name.com$n" --report "$name.com$n.report" \
    --image "$name.com$n.image" "$@" >"$name.sim.out" 2>>"$name.sim.err" &
  sims+=($!)
  for _ in $(seq 100); do
    [ -e "$name.com$n/com$n" ] && break
    sleep 0.1
  done
  ln -sfn "$PWD/$name.com$n/com$n" "$dir/ports/com$n"
}
# Ends the instruments; they write their flash image and report on the way out.
stop_instruments() {
  [ ${#sims[@]} = 0 ] || { kill "${sims[@]}" 2>/dev/null; wait "${sims[@]}" 2>/dev/null; }
  sims=()
  rm -f "$dir"/ports/com*
}
# Wine lets any number of programs open a port, so "Access is denied" comes
# from a device that opens for reading only: COM12 leads to one (and a port
# beyond COM9 is named on the way). COM13 leads nowhere.
refused=/sys/kernel/uevent_seqnum
# The prefix serves the other cases too: COM12 goes again at the end.
trap "stop_instruments; wine reg delete 'HKLM\\Software\\Wine\\Ports' /v COM12 /f >/dev/null 2>&1" EXIT
if ! wine reg add 'HKLM\Software\Wine\Ports' /v COM12 /t REG_SZ /d $refused /f >/dev/null 2>&1; then
  echo "FAIL: cannot add COM12"
  exit 1
fi
wineserver -w

# The program, its status and output checked:
#   expect CASE STATUS TEXT [--image N]... -- WORDS...
# TEXT must be in its output (standard output and error); --image N: the
# instrument on COM<N> holds the firmware afterwards.
expect() {
  local name=$1 want=$2 text=$3 images=() n; shift 3
  while [ "$1" = --image ]; do images+=("$2"); shift 2; done
  shift
  timeout 180 wine "$cli" "$@" >"$name.out" 2>"$name.err"
  local rc=$?
  stop_instruments
  [ "$rc" = "$want" ] || { fail "$name" "exit status $rc, wanted $want"; return; }
  # grep reads all: a pipe closed early would fail the pipeline.
  [ -z "$text" ] || tr -d '\r' <"$name.out" | cat - "$name.err" | grep -F -- "$text" >/dev/null ||
    { fail "$name" "no \"$text\""; return; }
  for n in "${images[@]}"; do
    cmp -s "$name.com$n.image" firmware.bin ||
      { fail "$name" "the flash of the instrument on COM$n differs from the firmware"; return; }
  done
  echo "PASS $name"
}

fw=$(windows firmware.mot)
ok="Update process successful!"

start_instrument 3 com3 --no-power-on
expect com3 0 "$ok" --image 3 -- -p com3 "$fw"
start_instrument 3 COM3 --no-power-on
expect COM3 0 "$ok" --image 3 -- -p COM3 "$fw"
start_instrument 3 device-namespace --no-power-on
expect device-namespace 0 "$ok" --image 3 -- -p '\\.\COM3' -r 38400 "$(windows whole.mz)"
start_instrument 3 scan --power-on-delay 1500
expect scan 0 "Switch the instrument on now: listening on com1 to com9." --image 3 -- "$fw"
# COM1 on the machine's console /dev/ttyS0, as Wine maps COM1 unless told
# otherwise: the port search without -p ends in its time whatever that port
# does, and finds the instrument on COM3. Wine leaves a port raw, so the
# console's settings are put back here.
console=/dev/ttyS0
if [ -r $console ] && [ -w $console ] && saved=$(stty -F $console -g 2>/dev/null); then
  wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d $console /f >/dev/null 2>&1
  wineserver -w
  start_instrument 3 console-com1 --power-on-delay 1500
  begun=$SECONDS
  expect console-com1 0 "$ok" --image 3 -- "$fw"
  took=$((SECONDS - begun))
  [ $took -le 30 ] || fail console-com1 "the search and the update took $took s"
  stty -F $console "$saved" 2>/dev/null
  [ "$(stty -F $console -g 2>/dev/null)" = "$saved" ] || echo "NOTE: $console's settings could not all be put back"
  wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d /nonexistent/ordelink-com1 /f >/dev/null 2>&1
  wineserver -w
else
  echo "SKIP console-com1: $console cannot be used here"
fi
start_instrument 3 umlauts-cyrillic-chinese --no-power-on
expect umlauts-cyrillic-chinese 0 "$ok" --image 3 -- -p com3 "$(windows "$foreign/fw.mot")"
start_instrument 3 falls-silent --no-power-on --silent-line 5
expect falls-silent 7 "data transfer interrupted" -- -p com3 "$fw"
start_instrument 3 damaged --no-power-on
expect damaged 2 "Update file is invalid or damaged!" -- -p com3 "$(windows damaged.mz)"
expect no-such-file 1 "Couldn't find or access the given" -- -p com3 "$(windows missing.mot)"
expect other-kind 10 "The update file was not run" -- -p com3 "$(windows other.bin)"
expect no-adapter 3 "\\\\.\\COM13 does not exist: is the adapter plugged in?" -- -p COM13 "$fw"
expect refused 3 "\\\\.\\COM12: Access is denied: another program holds the port" -- -p COM12 "$fw"
expect beyond-COM256 64 "invalid port 'COM257'" -- -p COM257 "$fw"
# One wait listens on a station's ports: Windows waits on 64 at most.
mapfile -t many < <(for n in $(seq 101 165); do printf '%s\n' -p "COM$n"; done)
expect more-than-64-ports 64 "65 ports: a station on this system listens on at most 64 at once" -- --all "${many[@]}" "$fw"
expect leading-zero 64 "invalid port 'COM03'" -- -p COM03 "$fw"
expect unknown-option 64 "unknown option '--fast'" -- --fast "$fw"
# Two names of one port: refused before any is listened on, both named.
expect one-port-two-names 64 "ports 'COM3' and '\\\\.\\COM3' are one device" -- --all -p COM3 -p '\\.\COM3' "$fw"
expect com-name-and-device 64 "ports 'com3' and '\\\\.\\com3' are one device" -- --all -p com3 -p '\\.\com3' "$fw"

# --all: two instruments switched on at COM3 and COM4 at once, each updated,
# each with its line in the report.
start_instrument 3 all
start_instrument 4 all
expect all 0 "2 updates, 0 failed" --image 3 --image 4 -- --all --count 2 -p com3 -p com4 \
  --report "$(windows .)\\all.jsonl" "$fw"
for port in com3 com4; do
  [ "$(grep -c "\"port\":\"$port\".*\"result\":0" all.jsonl)" = 1 ] ||
    fail all "no one record of a success on $port in the report"
done

# Ctrl-C (SIGINT to the Wine process) mid-transfer at the line's own pace: the
# worker stops, the code-8 message and under it that the instrument was erased;
# the instrument was never started.
start_instrument 3 ctrl-c --no-power-on --line-rate
wine "$cli" -p com3 -r 19200 "$fw" >ctrl-c.out 2>ctrl-c.err &
cli_pid=$!
for _ in $(seq 600); do
  grep -q "10%" ctrl-c.err && break
  kill -0 $cli_pid 2>/dev/null || break
  sleep 0.1
done
kill -INT $cli_pid
wait $cli_pid
rc=$?
stop_instruments
if [ $rc != 8 ]; then
  fail ctrl-c "exit status $rc, wanted 8"
elif ! grep -q "started: no" ctrl-c.com3.report; then
  fail ctrl-c "the instrument was started"
elif [ "$(tr -d '\r' <ctrl-c.out)" != $'Update process not successful!\nprogram exit!\nThe instrument was erased and needs a complete update: switch it off and on, and run the update again.' ]; then
  fail ctrl-c "output \"$(cat ctrl-c.out)\""
else
  echo "PASS ctrl-c"
fi

# A station's Ctrl-C while a unit is past its erase (SIGINT to the Wine
# process, which Wine hands to the program as CTRL_C_EVENT): once, and the
# update goes on to its end; twice, and it stops with 8. Either way the unit
# has its report line. Ctrl-Break and the console's closing are not tried:
# the program runs without a console window of its own here.
#   station_ctrl_c CASE SIGNALS STATUS RESULT STARTED
station_ctrl_c() {
  local name=$1 signals=$2 want=$3 result=$4 started=$5
  start_instrument 3 "$name" --line-rate
  wine "$cli" --all --count 1 -p com3 -r 19200 --report "$(windows .)\\$name.jsonl" "$fw" \
    >"$name.out" 2>"$name.err" &
  local pid=$!
  for _ in $(seq 600); do
    grep -q "10%" "$name.err" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  for _ in $(seq "$signals"); do
    kill -INT $pid
    # The first one's note on standard error before the next.
    for _ in $(seq 50); do
      grep -q "a second Ctrl-C stops" "$name.err" && break
      sleep 0.1
    done
  done
  wait $pid
  local rc=$?
  stop_instruments
  if [ $rc != "$want" ]; then
    fail "$name" "exit status $rc, wanted $want"
  elif ! grep -q "Stopping: 1 update(s) past the erase go on to their end" "$name.err"; then
    fail "$name" "no word of the update that goes on"
  elif [ "$(grep -c "\"port\":\"com3\".*\"result\":$result" "$name.jsonl")" != 1 ]; then
    fail "$name" "no one record with result $result in the report"
  elif ! grep -q "started: $started" "$name.com3.report"; then
    fail "$name" "the instrument's start was not \"$started\""
  elif [ "$started" = yes ] && ! cmp -s "$name.com3.image" firmware.bin; then
    fail "$name" "the flash of the instrument differs from the firmware"
  else
    echo "PASS $name"
  fi
}
station_ctrl_c station-ctrl-c-once 1 0 0 yes
station_ctrl_c station-ctrl-c-twice 2 8 8 no
exit $failed
