; Installer of the Windows program: the window program and the command-line
; program into Program Files, a Start-menu shortcut with the program's icon, the
; folder on the user's PATH if wanted (the command line /NOPATH leaves it off),
; and an uninstaller that takes all of it away.
; makensis -DVERSION=1.2 -DEXE=path\ordelink.exe -DCLI=path\ordelink-cli.exe -DLICENSE=path\LICENSE.txt -DICON=path\ordelink.ico
;          -DOUTFILE=setup.exe ordelink.nsi
Target amd64-unicode   ; a 64-bit installer for the 64-bit program

!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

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

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; $R0 a PATH value, $R1 a folder: $R2 the value without the entries that name
; the folder (with or without a closing backslash, any letter case), $R3 how many
; were taken out. Every other entry stays as it was, empty ones too.
!macro PATH_WITHOUT un
Function ${un}PathWithout
  StrCpy $R2 ""
  StrCpy $R3 0
  StrCpy $R4 ""   ; the separator before the next entry kept
  StrCpy $R5 0    ; where the reading is
  StrCpy $R6 ""   ; the entry being read
  StrLen $R7 $R0
  ${Do}
    StrCpy $R8 ""
    ${If} $R5 < $R7
      StrCpy $R8 $R0 1 $R5
      IntOp $R5 $R5 + 1
    ${EndIf}
    ${If} $R8 != ";"
    ${AndIf} $R8 != ""
      StrCpy $R6 "$R6$R8"
      ${Continue}
    ${EndIf}
    ${If} $R6 == $R1
    ${OrIf} $R6 == "$R1\"
      IntOp $R3 $R3 + 1
    ${Else}
      StrCpy $R2 "$R2$R4$R6"
      StrCpy $R4 ";"
    ${EndIf}
    StrCpy $R6 ""
  ${LoopUntil} $R8 == ""
FunctionEnd
!macroend
!insertmacro PATH_WITHOUT ""
!insertmacro PATH_WITHOUT "un."

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "ordelink" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=ordelink.exe" "${EXE}"
  File "/oname=ordelink-cli.exe" "${CLI}"
  File "/oname=LICENSE.txt" "${LICENSE}"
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

; The user's own PATH (HKCU\Environment), so that ordelink-cli runs from any
; console. The entry is recorded for the uninstaller only when this added it.
Section "ordelink-cli on your PATH" SecPath
  ReadRegStr $R0 HKCU "Environment" "Path"
  StrCpy $R1 "$INSTDIR"
  Call PathWithout
  ${If} $R3 > 0
    DetailPrint "$INSTDIR is on your PATH already."
    Return
  ${EndIf}
  ; A value as long as the installer's strings may have been cut when read:
  ; written back it would lose the rest.
  StrLen $R4 "$R0;$INSTDIR"
  ${If} $R4 >= ${NSIS_MAX_STRLEN}
    DetailPrint "Your PATH is too long for this installer: add $INSTDIR to it yourself."
    Return
  ${EndIf}
  StrCpy $R5 $R0 1 -1
  ${If} $R0 == ""
    StrCpy $R0 "$INSTDIR"
  ${ElseIf} $R5 == ";"
    StrCpy $R0 "$R0$INSTDIR"
  ${Else}
    StrCpy $R0 "$R0;$INSTDIR"
  ${EndIf}
  WriteRegExpandStr HKCU "Environment" "Path" $R0
  WriteRegStr HKLM "${KEY}" "UserPathEntry" "$INSTDIR"
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
SectionEnd

; After the sections: it names one.
Function .onInit
  SetRegView 64
  SetShellVarContext all
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NOPATH" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecPath} 0
  ${EndIf}
FunctionEnd


Section "Uninstall"
  ; Exactly the entry the installer added, and only if it did.
  ReadRegStr $R1 HKLM "${KEY}" "UserPathEntry"
  ${If} $R1 != ""
    ReadRegStr $R0 HKCU "Environment" "Path"
    StrLen $R4 $R0
    ${If} $R4 < ${NSIS_MAX_STRLEN}
      Call un.PathWithout
      ${If} $R3 > 0
        ${If} $R2 == ""
          DeleteRegValue HKCU "Environment" "Path"
        ${Else}
          WriteRegExpandStr HKCU "Environment" "Path" $R2
        ${EndIf}
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Delete "$SMPROGRAMS\ordelink.lnk"
  Delete "$INSTDIR\ordelink.exe"
  Delete "$INSTDIR\ordelink-cli.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${KEY}"
SectionEnd
