; The per-user Windows installer of VRN Companion. Made by
; packaging/windows/make-installer, which passes:
;   PROGRAM  the program to install (VRN-Companion.exe of a Release build)
;   VERSION  its version, three numbers
;   ICON     the program's icon file
;   PICTURE  the picture of the welcome and finish pages (164 by 314, BMP)
;   OUTFILE  where the installer is written
;
; It needs no administrator: everything goes below the player's own profile,
; into a folder the program's self-update can write. The uninstaller keeps
; the player's settings and backups unless the player ticks the box that
; removes them; a silent uninstall always keeps them. Switches:
;   /S            no pages
;   /NOSTART      do not start the program at the end
;   /DOWNGRADE    install over a newer version without asking
;   /D=FOLDER     another installation folder (last on the command line)

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include nsDialogs.nsh

!define NAME "VRN Companion"
!define EXE "VRN-Companion.exe"
!define PUBLISHER "TalvoWeb"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The names the running program holds: its mutex says it runs, and setting
; its quit event makes it end (the same request a newer start sends).
!define RUNNING_MUTEX "Local\VRN-Companion-running"
!define QUIT_EVENT "Local\VRN-Companion-quit"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
BrandingText "${NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${NAME} installer"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEFINISHPAGE_BITMAP "${PICTURE}"
!define MUI_WELCOMEPAGE_TITLE "Welcome to ${NAME} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "${NAME} sends your World of Warcraft auction scans to Varnhold, keeps a backup of each, and brings your plan, prices and watchlist alerts back into the game.$\r$\n$\r$\nIt is installed for you alone, in your own profile: no administrator is needed.$\r$\n$\r$\nClick Next to continue."
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${NAME}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
UninstPage custom un.RemovePage un.RemovePageLeave
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The settings folder, where the program keeps config.json and the backups.
!define SETTINGS "$APPDATA\VRN"
; The window's browser profile, named after the program's file.
!define BROWSER_DATA "$APPDATA\${EXE}"

; The uninstaller's one page: the folders as they are on this computer, and
; a box, unticked, that also removes the settings and backups.
Var RemoveSettingsBox
Var RemoveSettings
Function un.RemovePage
  !insertmacro MUI_HEADER_TEXT "Uninstall ${NAME}" "Remove ${NAME} from your computer."
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 12u "${NAME} will be removed from:"
  ${NSD_CreateLabel} 8u 14u -8u 12u "$INSTDIR"
  ${NSD_CreateLabel} 0 36u 100% 24u "Your settings and backups are in ${SETTINGS}. They are kept, so installing ${NAME} again carries on where you left off."
  ${NSD_CreateCheckbox} 0 66u 100% 12u "Also remove my settings and backups"
  Pop $RemoveSettingsBox
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:$(^UninstallBtn)"
  nsDialogs::Show
FunctionEnd
Function un.RemovePageLeave
  ${NSD_GetState} $RemoveSettingsBox $RemoveSettings
FunctionEnd

; Asks a running VRN Companion to quit, as a newer start of it would, and
; waits until it has ended (its mutex is gone): every 200 ms, for up to ten
; seconds. A program that stays is reported; the files are then left as
; they are.
!macro STOP_RUNNING_PROGRAM un
Function ${un}StopRunningProgram
  Push $0
  Push $1
  StrCpy $1 0
  ${Do}
    ; SYNCHRONIZE: enough to see that the mutex exists.
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0'
    ${If} $0 P= 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    ${If} $1 >= 50
      MessageBox MB_OK|MB_ICONSTOP "${NAME} is still running. Quit it from its icon by the clock, then try again." /SD IDOK
      Abort "${NAME} is still running"
    ${EndIf}
    ; EVENT_MODIFY_STATE: enough to set the event.
    System::Call 'kernel32::OpenEventW(i 0x0002, i 0, w "${QUIT_EVENT}") p .r0'
    ${If} $0 P<> 0
      System::Call 'kernel32::SetEvent(p r0)'
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    Sleep 200
    IntOp $1 $1 + 1
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro STOP_RUNNING_PROGRAM ""
!insertmacro STOP_RUNNING_PROGRAM "un."

; A file the installer could not write ends the installation there, before
; the uninstall entry names the new version and before anything is started:
; a message with pages, exit code 2 without.
!macro STOP_ON_ERRORS TEXT
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
    Abort "${TEXT}"
  ${EndIf}
!macroend

; An older release never replaces a newer one unasked. The uninstall entry
; names the installed version (the program keeps it current when it has
; updated itself). With pages the player is asked; without, the installation
; stops with exit code 2 unless /DOWNGRADE was given.
Function RefuseDowngrade
  ClearErrors
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} ${Errors}
  ${OrIf} $0 == ""
    Return
  ${EndIf}
  ${VersionCompare} "$0" "${VERSION}" $1
  ${If} $1 != 1
    Return
  ${EndIf}
  ${GetParameters} $2
  ClearErrors
  ${GetOptions} $2 "/DOWNGRADE" $3
  ${IfNot} ${Errors}
    Return
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONQUESTION "${NAME} $0 is installed, newer than the ${VERSION} of this installer. Replace it with the older version?" /SD IDNO IDYES downgrade
  Abort "${NAME} $0 is installed, newer than ${VERSION}: nothing was changed"
  downgrade:
FunctionEnd

Function .onInit
  SetShellVarContext current
FunctionEnd

Section "Install"
  SetShellVarContext current
  Call RefuseDowngrade
  Call StopRunningProgram
  SetOutPath "$INSTDIR"
  ; The process has ended, but its file may still be held for a while (a
  ; scanner reading it, a second start waiting for the first): tried again
  ; every half second for ten seconds, then the player may retry or cancel.
  SetOverwrite try
  StrCpy $1 0
  ${Do}
    ClearErrors
    File "/oname=${EXE}" "${PROGRAM}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= 20
      MessageBox MB_RETRYCANCEL|MB_ICONSTOP "$INSTDIR\${EXE} is held open by another program and could not be replaced. Close that program, then try again." /SD IDCANCEL IDRETRY +2
      Abort "$INSTDIR\${EXE} is held open by another program: ${NAME} ${VERSION} was not installed"
      StrCpy $1 0
    ${EndIf}
    Sleep 500
  ${Loop}
  ; Left by a self-update the program had not finished.
  Delete "$INSTDIR\${EXE}.new"
  ClearErrors
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  !insertmacro STOP_ON_ERRORS "$INSTDIR\Uninstall.exe could not be written: ${NAME} ${VERSION} was not installed completely."

  ; The program gives this shortcut its application id when it starts, so
  ; its notifications carry its own name.
  ClearErrors
  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  !insertmacro STOP_ON_ERRORS "The Start-menu shortcut $SMPROGRAMS\${NAME}.lnk could not be written: ${NAME} ${VERSION} was not installed completely."

  ; A "Start with Windows" entry, whichever copy it named, now starts the
  ; installed program. No entry is made where the player had none.
  ClearErrors
  ReadRegStr $0 HKCU "${RUN_KEY}" "${NAME}"
  ${IfNot} ${Errors}
    WriteRegStr HKCU "${RUN_KEY}" "${NAME}" '"$INSTDIR\${EXE}"'
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; With pages, the finish page's box starts the program; without, it starts
; unless /NOSTART was given.
Function .onInstSuccess
  ${If} ${Silent}
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/NOSTART" $1
    ${If} ${Errors}
      Exec '"$INSTDIR\${EXE}"'
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.StopRunningProgram
  Delete "$INSTDIR\${EXE}"
  ; What a self-update keeps beside the program until the next start.
  Delete "$INSTDIR\${EXE}.old"
  Delete "$INSTDIR\${EXE}.new"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  ; Only an entry that starts this program goes: one that starts another
  ; copy still works.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${NAME}"
  ${If} $0 == '"$INSTDIR\${EXE}"'
    DeleteRegValue HKCU "${RUN_KEY}" "${NAME}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Without the box (a silent uninstall) nothing of the player's goes. An
  ; unknown profile folder would make the names relative: nothing goes then.
  ${If} $RemoveSettings == ${BST_CHECKED}
  ${AndIf} $APPDATA != ""
    RMDir /r "${SETTINGS}"
    RMDir /r "${BROWSER_DATA}"
    DetailPrint "Your settings and backups in ${SETTINGS} were removed."
  ${Else}
    DetailPrint "Your settings and backups in ${SETTINGS} are kept."
  ${EndIf}
SectionEnd
