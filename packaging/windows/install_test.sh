#!/usr/bin/env bash
# The installer in a fresh Wine prefix, silent (/S): the two exes land in
# Program Files with the Start-menu shortcut and the uninstall entry, and the
# folder joins the end of the user's PATH; the silent uninstaller then takes all
# of that away again, the PATH entry exactly. Once more with /NOPATH: the PATH
# stays as it was, and the uninstaller leaves an entry of the user's own alone.
#   install_test.sh SETUP EXE CLI WORKDIR
set -uo pipefail
setup=$1 exe=$2 cli=$3 work=$4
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
# The user's PATH as the registry holds it (unexpanded), or "none".
user_path() {
  wine reg query 'HKCU\Environment' /v Path 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *Path *REG_[A-Z_]*SZ *//p' | grep . || echo none
}
set_user_path() {
  wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$1" /f >/dev/null 2>&1
}
same() {  # what, got, wanted
  [ "$2" = "$3" ] || { echo "FAIL: $1: \"$2\", wanted \"$3\""; failed=1; }
}
mine='C:\tools;%USERPROFILE%\bin'
ours='C:\Program Files\ordelink'

# The uninstaller copies itself away and returns at once: wineserver -w waits
# until every program of the prefix has ended.
wineboot -i >"$work/prefix.log" 2>&1
set_user_path "$mine" || { echo "FAIL: cannot set the user's PATH"; exit 1; }
wine "$setup" /S >"$work/setup.log" 2>&1
wineserver -w
check "the installed exe is the built one" cmp "$dir/ordelink.exe" "$exe"
check "the installed command-line exe is the built one" cmp "$dir/ordelink-cli.exe" "$cli"
same "the user's PATH after the install" "$(user_path)" "$mine;$ours"
check "an uninstaller beside it" test -f "$dir/uninstall.exe"
check "the licence beside it" grep -q "MIT License" "$dir/LICENSE.txt"
check "a Start-menu shortcut" test -f "$link"
check "an uninstall entry" wine reg query "$key" /v UninstallString
[ $failed = 0 ] || { ls -l "$dir" "$(dirname "$link")" 2>&1; exit 1; }

wine "$dir/uninstall.exe" /S >"$work/uninstall.log" 2>&1
wineserver -w
check "the program directory is gone" test ! -e "$dir"
check "the shortcut is gone" test ! -e "$link"
check "the uninstall entry is gone" bash -c "! wine reg query '$key'"
same "the user's PATH after the uninstall" "$(user_path)" "$mine"

# Not wanted: nothing added; the user's own entry of the folder outlives the uninstall.
set_user_path "$ours;$mine"
wine "$setup" /S /NOPATH >"$work/setup2.log" 2>&1
wineserver -w
check "installed again" test -f "$dir/ordelink-cli.exe"
same "the user's PATH after an install with /NOPATH" "$(user_path)" "$ours;$mine"
wine "$dir/uninstall.exe" /S >"$work/uninstall2.log" 2>&1
wineserver -w
check "uninstalled again" test ! -e "$dir"
same "the user's PATH after that uninstall" "$(user_path)" "$ours;$mine"
exit $failed
