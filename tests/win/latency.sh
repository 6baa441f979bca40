#!/usr/bin/env bash
# The latency timer of an FTDI adapter from the registry, in the Windows build
# under Wine: each case writes the driver's keys as Windows would have them
# (HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS\<device>\<instance>\Device
# Parameters with PortName and LatencyTimer), then starts the probe.
#   latency.sh PROBE DIR
set -uo pipefail
probe=$1 dir=$2
bash "$(dirname "$0")/prefix.sh" "$dir" core || exit
export WINEPREFIX=$dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null' EXIT
bus='HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS'

# One key: device instance PortName LatencyTimer-type LatencyTimer-data.
key() {
  local where="$bus\\$1\\$2\\Device Parameters"
  wine reg add "$where" /v PortName /t REG_SZ /d "$3" /f >/dev/null 2>&1 &&
    wine reg add "$where" /v LatencyTimer /t "$4" /d "$5" /f >/dev/null 2>&1
}

#  case     port  COM3 leads to  timer  keys (device instance PortName type data; ...)
cases='
   none     com3  -              -1     -
   match    com3  -              16     VID_0403+PID_6001+A5028QX1 0000 COM3 REG_DWORD 16
   other    com3  -              -1     VID_0403+PID_6001+A5028QX1 0000 COM4 REG_DWORD 16
   second   com3  -              8      VID_0403+PID_6001+A1 0000 COM4 REG_DWORD 2;VID_0403+PID_6015+B2 0000 COM3 REG_DWORD 8
   instance com3  -              4      VID_0403+PID_6001+A1 0000 COM5 REG_DWORD 2;VID_0403+PID_6001+A1 0001 COM3 REG_DWORD 4
   case     com3  -              1      VID_0403+PID_6001+A5028QX1 0000 com3 REG_DWORD 1
   text     com3  -              -1     VID_0403+PID_6001+A5028QX1 0000 COM3 REG_SZ 16
   beyond9  com3  \\.\COM12      32     VID_0403+PID_6001+A5028QX1 0000 COM12 REG_DWORD 32
   prefix   com3  \\.\COM12      -1     VID_0403+PID_6001+A5028QX1 0000 COM1 REG_DWORD 32
'
failed=0
while read -r name port device want keys; do
  [ -n "$name" ] || continue
  wine reg delete "$bus" /f >/dev/null 2>&1
  ok=1
  if [ "$keys" != - ]; then
    IFS=';' read -ra list <<<"$keys"
    for k in "${list[@]}"; do
      # shellcheck disable=SC2086
      key $k || ok=0
    done
  fi
  [ $ok = 1 ] || { echo "FAIL $name: cannot write the registry"; failed=1; continue; }
  if [ "$device" = - ]; then unset ORDELINK_COM3; else export ORDELINK_COM3=$device; fi
  got=$(wine "$probe" "$port" 2>&1 | tr -d '\r'; echo "status ${PIPESTATUS[0]}")
  status=$(sed -n 's/^status //p' <<<"$got")
  got=$(sed '$d' <<<"$got")
  timer=$(sed -n 's/^timer //p' <<<"$got")
  if [ "$timer" = "$want" ]; then
    echo "ok   $name: timer $timer"
  else
    echo "FAIL $name: wanted timer $want, exit status $status, got: $got"
    # The probe always prints its timer: without it, what Wine says of the
    # start, for the cause.
    [ -n "$timer" ] || WINEDEBUG=err+all,warn+module,+process wine "$probe" "$port" 2>&1 | tail -n 40
    failed=1
  fi
done <<<"$cases"
# The advice names the port as the Device Manager lists it.
unset ORDELINK_COM3
got=$(wine "$probe" com3 2>&1 | tr -d '\r')
if grep -qxF 'advice Device Manager, COM3, Properties, Port Settings, Advanced, Latency Timer (msec)' <<<"$got"; then
  echo "ok   advice"
else
  echo "FAIL advice: $got"
  failed=1
fi
exit $failed
