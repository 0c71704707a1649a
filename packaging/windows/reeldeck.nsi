; The REELDECK installer: 64-bit Windows, per machine, into Program Files.
; scripts/windows-installer.sh gives makensis VERSION, OUTFILE, STAGING (the
; folder that `cmake --install` made, installed as it is), SIZE_KB and
; LISTS, the folder of files.nsh and unfiles.nsh: one line for each file
; of STAGING, so the uninstaller removes what was installed and nothing else.
; FAST packs with zlib instead of LZMA: larger, made in a fraction of the time.
Unicode true
Target amd64-unicode
!ifdef FAST
SetCompressor zlib
!else
SetCompressor /SOLID lzma
!endif
RequestExecutionLevel admin

!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\REELDECK"

Name "REELDECK ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\REELDECK"
BrandingText "REELDECK ${VERSION}"

!insertmacro MUI_PAGE_LICENSE "${STAGING}/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

; Shortcuts in the machine's Start menu, the uninstall entry in the 64-bit
; view of the registry.
Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section
  ; An installed version first removes what it installed, so that files
  ; this one no longer has do not stay behind. _?= runs its uninstaller in
  ; place and waits for it.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $0 "" install
  IfFileExists "$0\uninstall.exe" 0 install
  ExecWait '"$0\uninstall.exe" /S _?=$0'
  Delete "$0\uninstall.exe"
  RMDir "$0"
install:
  !include "${LISTS}/files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The shortcut starts the program in its own folder.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\REELDECK.lnk" "$INSTDIR\reeldeck.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "REELDECK"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "REELDECK maintainers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\reeldeck.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The user's own data stays: the thumbnail cache in the profile and the
; settings under HKEY_CURRENT_USER\Software\REELDECK.
Section "Uninstall"
  !include "${LISTS}/unfiles.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\REELDECK.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
