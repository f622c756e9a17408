; The per-user installer of Tomerin: no administrator rights, everything under the
; user's own profile and registry hive. Built by the CMake target `installer`, which
; passes VERSION, ICON, OUTFILE and LISTS (the folder of the generated lists of files).
;
;   tomerin-windows-x64-instalador.exe [/S] [/INICIO] [/D=folder]
;     /S       silent;  /INICIO  start Tomerin at sign-in (off unless chosen)
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "WinMessages.nsh"
!include "${LISTS}\size.nsh"

!define UNINSTALL_PARENT_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall"
!define UNINSTALL_KEY "${UNINSTALL_PARENT_KEY}\Tomerin"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALLER "desinstalar.exe"

Name "Tomerin"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tomerin"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Tomerin ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Tomerin"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Instalador de Tomerin"
VIAddVersionKey /LANG=0 "CompanyName" "Tomerin"
VIAddVersionKey /LANG=0 "LegalCopyright" "Tomerin developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\tomerin.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir Tomerin ahora"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

; A running Tomerin holds tomerin.exe open: it is asked to close, as its close
; button does, before its files are replaced or removed.
!macro CLOSE_RUNNING_TOMERIN
  FindWindow $0 "TkTopLevel" "Tomerin"
  ${If} $0 <> 0
    MessageBox MB_OKCANCEL|MB_ICONINFORMATION "Tomerin está abierto y se cerrará para continuar." /SD IDOK IDOK +2
    Abort
    SendMessage $0 ${WM_CLOSE} 0 0
    StrCpy $1 0
    ${Do}
      Sleep 100
      FindWindow $0 "TkTopLevel" "Tomerin"
      IntOp $1 $1 + 1
      ${If} $1 >= 100
        ${ExitDo}
      ${EndIf}
    ${LoopUntil} $0 = 0
  ${EndIf}
!macroend

Section "Tomerin" section_program
  SectionIn RO
  !insertmacro CLOSE_RUNNING_TOMERIN
  ; The usual folder of per-user programs may not exist yet; if this installer makes
  ; it, the uninstaller removes it again (when nothing else has been put in it).
  ${IfNot} ${FileExists} "$LOCALAPPDATA\Programs\*.*"
    StrCpy $2 1
  ${Else}
    StrCpy $2 0
  ${EndIf}
  ; The same for the key of the uninstallers listed in "Apps".
  ClearErrors
  EnumRegKey $5 HKCU "${UNINSTALL_PARENT_KEY}" 0
  ${If} ${Errors}
    StrCpy $5 1
  ${Else}
    StrCpy $5 0
  ${EndIf}
  !include "${LISTS}\install.nsh"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\Tomerin.lnk" "$INSTDIR\tomerin.exe" "" "$INSTDIR\icono.ico" 0 \
    SW_SHOWNORMAL "" "Teclado para el griego politónico y el latín"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tomerin"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tomerin"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tomerin.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; Run in place (_?=): started plainly, an NSIS uninstaller runs a copy of itself
  ; from the user's Temp folder, which a user without administrator rights can
  ; never have removed; in place, it has its own file removed once it has ended.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" _?=$INSTDIR'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${INSTALLED_SIZE_KB}
  ${If} $2 = 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeProgramsFolder" 1
  ${EndIf}
  ${If} $5 = 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeUninstallKey" 1
  ${EndIf}
  ; A reinstallation without the option takes away the start at sign-in.
  DeleteRegValue HKCU "${RUN_KEY}" "Tomerin"
SectionEnd

Section /o "Iniciar Tomerin al entrar en la sesión" section_autostart
  WriteRegStr HKCU "${RUN_KEY}" "Tomerin" '"$INSTDIR\tomerin.exe"'
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/INICIO" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${section_autostart}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  !insertmacro CLOSE_RUNNING_TOMERIN
  ReadRegDWORD $2 HKCU "${UNINSTALL_KEY}" "MadeProgramsFolder"
  ReadRegDWORD $5 HKCU "${UNINSTALL_KEY}" "MadeUninstallKey"
  Delete "$SMPROGRAMS\Tomerin.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "Tomerin"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $5 = 1
    DeleteRegKey /ifempty HKCU "${UNINSTALL_PARENT_KEY}"
  ${EndIf}
  !include "${LISTS}\uninstall.nsh"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  ${If} $2 = 1
    RMDir "$LOCALAPPDATA\Programs"
  ${EndIf}
  ; A running program cannot delete its own file: this uninstaller's (in the program's
  ; folder, or in Temp when started without _?=) is deleted by a hidden batch file
  ; once this process has ended, then the folders if empty, then the batch file.
  ; The paths reach it in its environment, where any name a user has survives; the
  ; batch file itself is plain ASCII.
  System::Call 'kernel32::SetEnvironmentVariableW(w "TOMERIN_UNINSTALLER", w "$EXEPATH") i'
  System::Call 'kernel32::SetEnvironmentVariableW(w "TOMERIN_UNINSTALLER_DIR", w "$EXEDIR") i'
  System::Call 'kernel32::SetEnvironmentVariableW(w "TOMERIN_DIR", w "$INSTDIR") i'
  ${If} $2 = 1
    System::Call 'kernel32::SetEnvironmentVariableW(w "TOMERIN_PROGRAMS_DIR", w "$LOCALAPPDATA\Programs") i'
  ${EndIf}
  StrCpy $3 "$TEMP\tomerin-desinstalar.cmd"
  FileOpen $4 $3 w
  FileWrite $4 '@echo off$\r$\nset tries=0$\r$\n:retry$\r$\n'
  FileWrite $4 'del /f /q "%TOMERIN_UNINSTALLER%" 2>nul$\r$\nset /a tries+=1$\r$\n'
  FileWrite $4 'if exist "%TOMERIN_UNINSTALLER%" if %tries% lss 3000 goto retry$\r$\n'
  FileWrite $4 'rmdir "%TOMERIN_UNINSTALLER_DIR%" 2>nul$\r$\nrmdir "%TOMERIN_DIR%" 2>nul$\r$\n'
  FileWrite $4 'if defined TOMERIN_PROGRAMS_DIR rmdir "%TOMERIN_PROGRAMS_DIR%" 2>nul$\r$\n'
  FileWrite $4 'del "%~f0"$\r$\n'
  FileClose $4
  ; Neither this process nor the batch file may keep the folder as its current one.
  SetOutPath "$TEMP"
  ExecShell "open" "$3" "" SW_HIDE
SectionEnd
