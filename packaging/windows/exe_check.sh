#!/usr/bin/env bash
# What a shipped ordelink.exe must be: self-contained (it imports only DLLs that
# every Windows has), with the toolkit's manifest (common controls 6, DPI
# awareness) and the program's version in its resources.
#   exe_check.sh EXE VERSION
set -uo pipefail
exe=$1 version=$2
system_dlls=" advapi32.dll comctl32.dll comdlg32.dll gdi32.dll gdiplus.dll imm32.dll
  kernel32.dll msimg32.dll msvcrt.dll ole32.dll oleacc.dll oleaut32.dll rpcrt4.dll
  setupapi.dll shell32.dll shlwapi.dll user32.dll uxtheme.dll version.dll winmm.dll
  winspool.drv ws2_32.dll "
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
[ -n "$imports" ] || { echo "FAIL: no import table in $exe"; exit 1; }
failed=0
for dll in $imports; do
  [[ "$system_dlls" == *" $dll"[[:space:]]* ]] || { echo "FAIL: $exe needs $dll, which Windows does not bring"; failed=1; }
done
grep -aq 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$exe" \
  || { echo "FAIL: no common controls 6 in the manifest"; failed=1; }
grep -aq '<dpiAwareness[^>]*>PerMonitorV2' "$exe" || { echo "FAIL: no DPI awareness in the manifest"; failed=1; }
strings -el "$exe" | grep -qx "$version" || { echo "FAIL: no version $version in the resources"; failed=1; }
[ $failed = 0 ] && echo "PASS: $exe imports only system DLLs: ${imports//$'\n'/ }"
exit $failed
