; Installer of the Windows program: the exe into Program Files, a Start-menu
; shortcut with the program's icon, and an uninstaller that takes all of it away.
; makensis -DVERSION=1.2 -DEXE=path\ordelink.exe -DICON=path\ordelink.ico -DOUTFILE=setup.exe ordelink.nsi
Target amd64-unicode   ; a 64-bit installer for the 64-bit program

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ordelink"

Name "ordelink ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\ordelink"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "ordelink"
VIAddVersionKey "FileDescription" "ordelink ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "ordelink"
  SetOutPath "$INSTDIR"
  File "/oname=ordelink.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\ordelink.lnk" "$INSTDIR\ordelink.exe" "" "$INSTDIR\ordelink.exe" 0
  WriteRegStr HKLM "${KEY}" "DisplayName" "ordelink"
  WriteRegStr HKLM "${KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${KEY}" "DisplayIcon" "$INSTDIR\ordelink.exe"
  WriteRegStr HKLM "${KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\ordelink.lnk"
  Delete "$INSTDIR\ordelink.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${KEY}"
SectionEnd
