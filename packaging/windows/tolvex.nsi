; The Windows installer (make windows-installer), built by makensis from the release folder:
; tolvex.exe, the Windows read-me, the licence, the sample folder www\ and the php\ folder's
; note, a Start-menu folder and an uninstaller; in French or English, as the user chooses.
;
; makensis -DVERSION=<version> -DRELEASE=<release folder> -DFILES=<files.nsh> -DICON=<tolvex.ico>
;          -DOUTFILE=<setup.exe>
; (UTF-8 with its byte order mark, as makensis reads the French texts.)
; A 64-bit installer for a 64-bit program (it also runs where no 32-bit layer is installed).
Target amd64-unicode
!include "MUI2.nsh"

Name "tolvex HTTP Server"
OutFile "${OUTFILE}"
; The program keeps config.ini, its log, blacklist.txt and its script files in the folder it is
; started from: it must be a folder the user can write, so the installation is the user's own.
InstallDir "$LOCALAPPDATA\tolvex"
RequestExecutionLevel user
SetCompressor /SOLID lzma

; The installer asks for its language first, and the uninstaller speaks the one chosen.
!define MUI_LANGDLL_REGISTRY_ROOT HKCU
!define MUI_LANGDLL_REGISTRY_KEY "Software\tolvex"
!define MUI_LANGDLL_REGISTRY_VALUENAME "Installer Language"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\tolvex.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"

!insertmacro MUI_PAGE_LICENSE "${RELEASE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_RESERVEFILE_LANGDLL

LangString SampleFolder ${LANG_ENGLISH} "Sample folder (www)"
LangString SampleFolder ${LANG_FRENCH} "Dossier d'exemple (www)"
LangString ReadMe ${LANG_ENGLISH} "Read me"
LangString ReadMe ${LANG_FRENCH} "A lire"
LangString Uninstall ${LANG_ENGLISH} "Uninstall tolvex"
LangString Uninstall ${LANG_FRENCH} "Désinstaller tolvex"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "tolvex HTTP Server"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "tolvex"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "tolvex HTTP Server setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright (c) 2026 the tolvex developers, MIT License"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tolvex"

Function .onInit
    !insertmacro MUI_LANGDLL_DISPLAY
FunctionEnd

Function un.onInit
    !insertmacro MUI_UNGETLANGUAGE
FunctionEnd

Section "tolvex"
    SetOutPath "$INSTDIR"
    File "${RELEASE}\tolvex.exe"
    File "${RELEASE}\README.txt"
    File "${RELEASE}\LICENSE.txt"
    SetOutPath "$INSTDIR\php"
    File "${RELEASE}\php\README.txt"
    SetOutPath "$INSTDIR\www"
    File /r "${RELEASE}\www\*"
    ; The shortcut starts the program in the installation folder (the output path at its
    ; making): there a first start finds www\ beside it and serves it.
    SetOutPath "$INSTDIR"
    CreateDirectory "$SMPROGRAMS\tolvex"
    CreateShortcut "$SMPROGRAMS\tolvex\tolvex HTTP Server.lnk" "$INSTDIR\tolvex.exe"
    ; The sample folder lies under the hidden AppData: the menu leads to it.
    CreateShortcut "$SMPROGRAMS\tolvex\$(SampleFolder).lnk" "$INSTDIR\www"
    CreateShortcut "$SMPROGRAMS\tolvex\$(ReadMe).lnk" "$INSTDIR\README.txt"
    CreateShortcut "$SMPROGRAMS\tolvex\$(Uninstall).lnk" "$INSTDIR\uninstall.exe"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "tolvex HTTP Server"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\tolvex.exe",0'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "tolvex"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer put there, and only that: the user's settings, log, blacklist and
; any page added to www\ stay (a folder still holding them stays too).
Section "Uninstall"
    Delete "$SMPROGRAMS\tolvex\tolvex HTTP Server.lnk"
    Delete "$SMPROGRAMS\tolvex\$(SampleFolder).lnk"
    Delete "$SMPROGRAMS\tolvex\$(ReadMe).lnk"
    Delete "$SMPROGRAMS\tolvex\$(Uninstall).lnk"
    RMDir "$SMPROGRAMS\tolvex"
    Delete "$INSTDIR\tolvex.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\php\README.txt"
    RMDir "$INSTDIR\php"
    !include "${FILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "Software\tolvex"
SectionEnd
