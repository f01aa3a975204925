; The per-user installer of the Windows edition. It needs no administrator rights: the program
; goes to Local AppData\Programs\Kestrova, the Start-menu entry to the user's own Start menu
; and the Apps entry to HKEY_CURRENT_USER. The uninstaller removes the program, its entries and
; the start-at-sign-in value the program writes; the user's data (printers, saved sign-in)
; stays unless the user ticks "Remove my data" or passes /REMOVEDATA.
;
; cmake/make_windows_installer.cmake builds it with makensis and these definitions:
;   STAGE_DIR      the installed layout: kestrova.exe, print-runtime\, WebView2Loader.dll if any
;   OUT_FILE       the installer to write
;   VERSION        the program's version (major.minor.patch)
;   ICON           kestrova.ico, the program's icon
;   RUN_VALUE      the value name under HKCU\...\CurrentVersion\Run that kestrova.exe writes
;   DATA_FOLDER    the program's folder in Local AppData
;   WINDOW_CLASS   the class of the program's main window (to tell that it is running)

; A 64-bit installer for the 64-bit program (it also runs where no 32-bit Windows layer is
; installed, as in a 64-bit-only Wine).
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!macro REQUIRE_DEFINE name
  !ifndef ${name}
    !error "${name} must be defined (makensis -D${name}=...)"
  !endif
!macroend
!insertmacro REQUIRE_DEFINE STAGE_DIR
!insertmacro REQUIRE_DEFINE OUT_FILE
!insertmacro REQUIRE_DEFINE VERSION
!insertmacro REQUIRE_DEFINE ICON
!insertmacro REQUIRE_DEFINE RUN_VALUE
!insertmacro REQUIRE_DEFINE DATA_FOLDER
!insertmacro REQUIRE_DEFINE WINDOW_CLASS

!define PRODUCT "Kestrova"
!define PUBLISHER "Kestrova"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrova"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Kestrova"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\kestrova.exe"
!define MUI_UNCOMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Files of a running kestrova.exe cannot be replaced or removed.
!macro REFUSE_WHILE_RUNNING
  FindWindow $0 "${WINDOW_CLASS}"
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "Kestrova is running. Exit it (Exit, with the PIN) and try again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro REFUSE_WHILE_RUNNING
FunctionEnd

Section "Kestrova" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${STAGE_DIR}\kestrova.exe"
  !if /FileExists "${STAGE_DIR}\WebView2Loader.dll"
    File "${STAGE_DIR}\WebView2Loader.dll"
  !endif
  ; Only the files of this version: a runtime DLL left from an older one must not be loaded.
  RMDir /r "$INSTDIR\print-runtime"
  SetOutPath "$INSTDIR\print-runtime"
  File /r "${STAGE_DIR}\print-runtime\*.*"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kestrova.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kestrova.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd


Section "un.Kestrova" UnSecProgram
  SectionIn RO
  Delete "$INSTDIR\kestrova.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  RMDir /r "$INSTDIR\print-runtime"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: the folder may have been chosen by the user and hold other files.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Remove my data (printers, saved sign-in)" UnSecData
  RMDir /r "$LOCALAPPDATA\${DATA_FOLDER}"
SectionEnd

Function un.onInit
  !insertmacro REFUSE_WHILE_RUNNING
  ; /REMOVEDATA on the command line ticks "Remove my data" (for silent uninstalls).
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${UnSecData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
