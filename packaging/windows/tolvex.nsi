; The Windows installer (make windows-installer), built by makensis from the release folder:
; tolvex.exe, the read-me, the licence, the sample folder www\ and the php\ folder's note, a
; Start-menu entry and an uninstaller.
;
; makensis -DVERSION=<version> -DRELEASE=<release folder> -DFILES=<files.nsh> -DOUTFILE=<setup.exe>
; A 64-bit installer for a 64-bit program (it also runs where no 32-bit layer is installed).
Target amd64-unicode
Name "tolvex HTTP Server"
OutFile "${OUTFILE}"
; The program keeps config.ini, its log, blacklist.txt and its script files in the folder it is
; started from: it must be a folder the user can write, so the installation is the user's own.
InstallDir "$LOCALAPPDATA\tolvex"
RequestExecutionLevel user
SetCompressor /SOLID lzma

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tolvex"

Section "tolvex"
    SetOutPath "$INSTDIR"
    File "${RELEASE}\tolvex.exe"
    File "${RELEASE}\README.md"
    File "${RELEASE}\LICENSE.txt"
    SetOutPath "$INSTDIR\php"
    File "${RELEASE}\php\README.txt"
    SetOutPath "$INSTDIR\www"
    File /r "${RELEASE}\www\*"
    ; The shortcut starts the program in the installation folder (the output path at its making).
    SetOutPath "$INSTDIR"
    CreateDirectory "$SMPROGRAMS\tolvex"
    CreateShortcut "$SMPROGRAMS\tolvex\tolvex HTTP Server.lnk" "$INSTDIR\tolvex.exe"
    CreateShortcut "$SMPROGRAMS\tolvex\Uninstall tolvex.lnk" "$INSTDIR\uninstall.exe"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "tolvex HTTP Server"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer put there, and only that: the user's settings, log, blacklist and
; any page added to www\ stay (a folder still holding them stays too).
Section "Uninstall"
    Delete "$SMPROGRAMS\tolvex\tolvex HTTP Server.lnk"
    Delete "$SMPROGRAMS\tolvex\Uninstall tolvex.lnk"
    RMDir "$SMPROGRAMS\tolvex"
    Delete "$INSTDIR\tolvex.exe"
    Delete "$INSTDIR\README.md"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\php\README.txt"
    RMDir "$INSTDIR\php"
    !include "${FILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
