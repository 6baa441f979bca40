#!/usr/bin/env bash
# One serial case of the Windows build under Wine, against the native virtual
# instrument: it makes com1..com4 and plays on com3; the group's prefix
# (prefix.sh DIR ports) leads Wine's COM3 and COM4 there through the links in
# DIR/ports, which each start of the instrument renews.
#   scenario.sh SIM DIR CASE PROGRAM
# CASE backend: PROGRAM is the serial back-end's test program. Any other CASE:
# PROGRAM is update_run, which runs one update as the window would.
set -uo pipefail
sim=$(readlink -f "$1") dir=$2 case_=$3 program=$(readlink -f "$4")
export WINEPREFIX=$dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -x "$sim" ] || { echo "FAIL: no native instrument at $sim (build the Linux program first)"; exit 1; }
work=$dir/$case_
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
fail() {
  echo "FAIL $case_: $*"
  for f in run.out sim.err report.txt; do [ -s $f ] && { echo "--- $f"; tail -n 25 $f; }; done
  exit 1
}
windows() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }

# Firmware: random bytes as S3 records of 32 bytes from 0x10000; objcopy ends
# its lines with CR LF.
head -c "${ORDELINK_FIRMWARE_BYTES:-24000}" /dev/urandom >firmware.bin
objcopy -I binary -O srec --srec-forceS3 --srec-len=32 --change-addresses=0x10000 \
  firmware.bin firmware.mot || fail "no firmware"
file=firmware.mot port=com3
args=(--no-power-on)
case $case_ in
  backend) args=() ;;
  ok115200) ;;
  resend) args+=(--bang 3:2) ;;
  silent) args+=(--silent-line 5) ;;
  gone) args+=(--disconnect-line 5) ;;
  damaged) gzip -c firmware.mot >whole.mz
           head -c $(($(stat -c %s whole.mz) * 2 / 3)) whole.mz >damaged.mz
           file=damaged.mz ;;
  unopenable) port=com5 ;;
  # An FTDI adapter with its 16 ms timer: the driver's registry entry for
  # COM3, and replies that come as late (the instrument's reply delay).
  slowftdi) args+=(--reply-delay 16)
            ftdi='HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS\VID_0403+PID_6001+A5028QX1\0000\Device Parameters'
            { wine reg add "$ftdi" /v PortName /t REG_SZ /d COM3 /f >/dev/null 2>&1 &&
                wine reg add "$ftdi" /v LatencyTimer /t REG_DWORD /d 16 /f >/dev/null 2>&1; } ||
              fail "cannot write the registry" ;;
  *) fail "unknown case" ;;
esac

rm -f "$dir"/ports/com*
"$sim" --ports 4 --instrument 3 --link "$dir/ports" --report report.txt --image image.bin \
  "${args[@]}" "${@:5}" >sim.out 2>sim.err &
sim_pid=$!
cleanup() {
  kill $sim_pid 2>/dev/null; wait $sim_pid 2>/dev/null
  # The prefix serves the other cases too: no adapter entry stays behind.
  [ "$case_" = slowftdi ] && wine reg delete 'HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS' /f >/dev/null 2>&1
  true
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -e "$dir/ports/com3" ] && [ -e "$dir/ports/com4" ] && break
  kill -0 $sim_pid 2>/dev/null || break
  sleep 0.1
done
[ -e "$dir/ports/com3" ] || fail "the instrument did not start"

if [ "$case_" = backend ]; then
  wine "$program" >run.out 2>&1
  rc=$?
  cat run.out
  [ $rc = 0 ] || fail "exit status $rc"
  echo "PASS $case_"
  exit 0
fi

wine "$program" "$(windows $file)" 115200 $port >run.out 2>&1 || fail "update_run failed"
kill $sim_pid; wait $sim_pid 2>/dev/null
tr -d '\r' <run.out >run.txt
result=$(sed -n 's/^result //p' run.txt)
has() { grep -qxF "status $1" run.txt || fail "no status \"$1\""; }
report() { grep -qF "$1" report.txt || fail "the instrument did not see \"$1\""; }
same_image() { cmp -s image.bin firmware.bin || fail "the instrument's flash differs from the firmware"; }
want() { [ "$result" = "$1" ] || fail "result ${result:-none}, wanted $1"; }
case $case_ in
  ok115200)
    want 0; has "3Set transfer rate"; has "3all data transfered"
    report "19200 BAUDD, reply *"; report "started: yes"; same_image ;;
  resend)
    want 0; [ "$(grep -c ', reply !$' report.txt)" = 2 ] || fail "not two \"!\" replies"
    report "started: yes"; same_image ;;
  silent)
    want 7; has "3data transfer interrupted"; report "started: no"
    grep -q '^lost ' run.txt && fail "a silent instrument taken for a port that went away" ;;
  gone)
    want 7; has "3data transfer interrupted"; report "started: no"
    lines=$(grep -c '^S' firmware.mot)
    for text in "The serial port went away: the adapter was pulled, or the cable came off." \
                "It stopped at line 5 of $lines." \
                "The instrument was already erased: it needs a complete update."; do
      grep -qxF "lost $text" run.txt || fail "no \"$text\""
    done
    # Seen as gone, not waited out: a reply's limit alone is 20 s.
    ms=$(sed -n 's/^elapsed \([0-9]*\) ms$/\1/p' run.txt)
    [ "${ms:-99999}" -lt 10000 ] || fail "the run took ${ms:-?} ms" ;;
  damaged)
    want 2; has "3file length fails"; report "erased: 0"
    grep -q "ERASE\|BAUD" report.txt && fail "the instrument got more than \"#\"" ;;
  unopenable)
    want 3; has "3cannot open given port" ;;
  slowftdi)
    want 0; report "started: yes"; same_image
    grep -q "^hint Slow replies: the instrument's reply comes [0-9]* ms after the end of each line" run.txt ||
      fail "no hint on slow replies"
    grep -qF "latency timer runs out (this one: 16 ms)." run.txt || fail "the hint does not name the registry's 16 ms"
    grep -qxF "Set the timer to 1 ms: Device Manager, COM3, Properties, Port Settings, Advanced, Latency Timer (msec)" \
      run.txt || fail "the hint does not say where the timer is set" ;;
esac
echo "PASS $case_ ($(grep '^elapsed' run.txt))"
