#!/usr/bin/env bash
# The installer in a fresh Wine prefix, silent (/S): the exe lands in Program
# Files with its Start-menu shortcut and its uninstall entry; the silent
# uninstaller then takes all of that away again.
#   install_test.sh SETUP EXE WORKDIR
set -uo pipefail
setup=$1 exe=$2 work=$3
command -v wine >/dev/null || { echo "SKIP: needs wine"; exit 77; }
[ -f "$setup" ] || { echo "FAIL: no installer $setup"; exit 1; }
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$work" && mkdir -p "$work"
trap 'wineserver -k 2>/dev/null' EXIT

drive=$WINEPREFIX/drive_c
dir="$drive/Program Files/ordelink"
link="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/ordelink.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ordelink'
failed=0
check() {  # what, command...
  local what=$1; shift
  "$@" >/dev/null 2>&1 || { echo "FAIL: $what"; failed=1; }
}

# The uninstaller copies itself away and returns at once: wineserver -w waits
# until every program of the prefix has ended.
wine "$setup" /S >"$work/setup.log" 2>&1
wineserver -w
check "the installed exe is the built one" cmp "$dir/ordelink.exe" "$exe"
check "an uninstaller beside it" test -f "$dir/uninstall.exe"
check "a Start-menu shortcut" test -f "$link"
check "an uninstall entry" wine reg query "$key" /v UninstallString
[ $failed = 0 ] || { ls -l "$dir" "$(dirname "$link")" 2>&1; exit 1; }

wine "$dir/uninstall.exe" /S >"$work/uninstall.log" 2>&1
wineserver -w
check "the program directory is gone" test ! -e "$dir"
check "the shortcut is gone" test ! -e "$link"
check "the uninstall entry is gone" bash -c "! wine reg query '$key'"
exit $failed
