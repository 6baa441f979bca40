#!/usr/bin/env bash
# What a Windows screen reader gets from the main window, under Wine: the
# probe asks oleacc (AccessibleObjectFromWindow, get_accName, get_accRole) for
# each control of the window, in English and in German (the registry's Locale).
# The picture buttons keep an empty window text: they draw no text.
#   a11y.sh PROBE EXE WORKDIR
set -uo pipefail
probe=$1 exe=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb wine; do
  command -v "$tool" >/dev/null || { echo "SKIP: needs $tool"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work" && cd "$work" && work=$(pwd) || exit 1
pids=()
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  wineserver -k 2>/dev/null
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
bash "$here/prefix.sh" "$work" core || exit
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cp "$exe" ordelink.exe && cp "$probe" probe.exe || exit 1
# An update file beside the program: the window shows its name.
printf 'S3090001000000010203EF\r\nS70500010000F9\r\n' >fw.mot

# role 23: a status bar. Wine's own objects call every button a client (10),
# and the progress bar too (a real Windows: 48, a progress bar). The four
# hidden notices (role 8, an alert) carry the states to a reader; their names
# are the latest states, so only their number is checked.
want_english='Status display|23
Load|10
Exit Program|10
Preferences|10
Starts the updating process|10
Update file: fw.mot|10
Selecting an update mot file|10'
want_german='Statusanzeige|23
Geladen|10
Beende Programm|10
Einstellungen|10
Startet die Programm Übertragung|10
Update Datei: fw.mot|10
Auswahl der Update Datei|10'
failed=0
for language in english german; do
  locale=00000409; [ $language = german ] && locale=00000407
  wine reg add 'HKCU\Control Panel\International' /v Locale /t REG_SZ /d $locale /f >/dev/null 2>&1
  wine ordelink.exe >"$language.out" 2>&1 &
  got=$(wine probe.exe "ordelink 1.267" 2>&1 | tr -d '\r')
  # Before its scan dialog the window may not hold all its buttons yet.
  for _ in $(seq 50); do
    [ "$(grep -c '^Button' <<<"$got")" -ge 5 ] && break
    got=$(wine probe.exe "ordelink 1.267" 2>&1 | tr -d '\r')
  done
  names=$(grep -v '|8$' <<<"$got" | cut -d'|' -f3,4)
  if [ "$(grep -c '|8$' <<<"$got")" != 4 ]; then
    echo "FAIL $language: not four notices"; failed=1
  fi
  want=$want_english
  [ $language = german ] && want=$want_german
  if [ "$names" = "$want" ]; then
    echo "ok   $language"
  else
    echo "FAIL $language: the probe read"; echo "$got"; failed=1
  fi
  if grep '^Button' <<<"$got" | grep -v 'fw.mot' | cut -d'|' -f2 | grep -q .; then
    echo "FAIL $language: a picture button has a window text"; failed=1
  fi
  wineserver -k 2>/dev/null; wineserver -w 2>/dev/null
done
exit $failed
