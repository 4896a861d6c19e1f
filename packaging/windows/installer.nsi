; The per-user installer of the Windows program: no administrator rights,
; into %LOCALAPPDATA%\Programs\venue-register, a Start-menu shortcut that
; starts the program in the user's Documents folder (so that registration
; files land in Documents\注册文件), and an entry in the user's installed-apps
; list. /S installs and uninstalls silently. Uninstalling never removes what
; the operator made: registration files, recovery copies, logs.
;   makensis -DVERSION=x.y.z -DPROGRAM=path\venue-register.exe -DICON=path.ico
;            -DOUTFILE=setup.exe [-DDEMO] [-DSIGN="signing command"] installer.nsi
; With SIGN, the uninstaller and the setup are each given to that command
; (tools/sign-windows) once NSIS has made them.
Unicode true
; A 64-bit installer for a 64-bit program: it runs wherever the program does
; (and under a 64-bit-only Wine).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define APP_KEY "venue-register"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_KEY}"
!define PUBLISHER "Venue registration maintainers"
!ifdef DEMO
  !define APP_NAME "场所注册 (演示)"
!else
  !define APP_NAME "场所注册"
!endif

!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"'
  !finalize '${SIGN} "%1"'
!endif

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\venue-register"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "FileDescription" "${APP_NAME} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_DIRECTORYPAGE_TEXT_TOP "程序将安装到下面的文件夹。注册文件保存在“文档\注册文件”中，日志和另存的注册文件在 %LOCALAPPDATA%\venue-register 中；卸载时这些文件都会保留。$\r$\nThe program is installed into the folder below. Registration files are kept in Documents\注册文件, logs and recovery copies in %LOCALAPPDATA%\venue-register; uninstalling keeps them all."
; Exec starts a program in $OUTDIR: the run offered here starts it in
; Documents, as the shortcut does, never in the install folder.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION RunInDocuments
!define MUI_FINISHPAGE_TEXT "注册文件将保存在“文档\注册文件”中。$\r$\nRegistration files will be kept in Documents\注册文件."

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

Function RunInDocuments
  SetOutPath "$DOCUMENTS"
  Exec '"$INSTDIR\venue-register.exe"'
  SetOutPath "$INSTDIR"
FunctionEnd

; Windows will not remove or replace a program that runs, nor a file that
; another program holds open without sharing writing: each is found first,
; and said, before anything is changed. The program holds a mutex of the
; user's session while it runs (mycontrol/platform/RunningMark_win.cpp names
; it); a file that cannot be opened for writing without that mutex is held by
; another program (a backup or checksum tool), which is said instead of
; "running". Silently (/S) the setup or uninstaller then ends with status 2
; (running) or 3 (held by another program), its entry and files as they were.
!define RUNNING_MUTEX "Local\venue-register-running-077421e3-a9ef-487d-a76e-5544ac46f2ce"
!macro RequireProgramClosed DOING
  ; SYNCHRONIZE: the least a mutex can be opened with. (Labels, not relative
  ; jumps: a plugin call is more than one instruction.)
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0'
  StrCmp $0 0 notRunning
  System::Call 'kernel32::CloseHandle(p r0)'
  MessageBox MB_ICONSTOP|MB_OK "场所注册正在运行。请先关闭它，再${DOING}。$\r$\nThe venue registration program is running. Close it first, then try again." /SD IDOK
  SetErrorLevel 2
  Quit
  notRunning:
  IfFileExists "$INSTDIR\venue-register.exe" 0 notHeld
  ClearErrors
  FileOpen $0 "$INSTDIR\venue-register.exe" a
  IfErrors 0 writable
  MessageBox MB_ICONSTOP|MB_OK "场所注册没有在运行，但它的程序文件“$INSTDIR\venue-register.exe”正被另一个程序打开（例如备份或校验工具），现在无法替换或删除。请关闭那个程序，再${DOING}。$\r$\nThe venue registration program is not running, but its file $INSTDIR\venue-register.exe is held open by another program (a backup or checksum tool, for example), so it cannot be replaced or removed now. Close that program, then try again." /SD IDOK
  SetErrorLevel 3
  Quit
  writable:
  FileClose $0
  notHeld:
!macroend

Section "Install"
  SetShellVarContext current
  !insertmacro RequireProgramClosed "安装"
  SetOutPath "$INSTDIR"
  ; An upgrade replaces the program and nothing the operator made.
  File "/oname=venue-register.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; A shortcut's working folder is the output path when it is made.
  SetOutPath "$DOCUMENTS"
  CreateShortCut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\venue-register.exe" "" "$INSTDIR\venue-register.exe" 0
  SetOutPath "$INSTDIR"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\venue-register.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; The uninstaller run in place (_?=, last and unquoted as NSIS requires):
  ; without it NSIS copies it to %TEMP%, starts the copy and ends at once
  ; with status 0, whatever the copy then does.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro RequireProgramClosed "卸载"
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  Delete "$INSTDIR\venue-register.exe"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Never from inside the folder: a process's current folder cannot be removed.
  SetOutPath "$TEMP"
  ; Run from NSIS's copy in %TEMP% (without _?=), the uninstaller here is
  ; deleted outright. Run in place (_?=, as the registered quiet command runs
  ; it, so that its status is its own), it is this one's own file, which
  ; NSIS keeps open without delete sharing until it ends: a copy in %TEMP%
  ; removes it, and the folder, as soon as this one has ended.
  Delete "$INSTDIR\uninstall.exe"
  IfFileExists "$INSTDIR\uninstall.exe" 0 uninstallerGone
  GetTempFileName $1
  System::Call 'kernel32::CopyFileW(w "$EXEPATH", w "$1", i 0) i .r2'
  StrCmp $2 0 uninstallerGone
  Exec '"$1" /S /AFTERUNINSTALL _?=$INSTDIR'
  Return
  uninstallerGone:
  ; Only when empty: anything else put there (a key runtime) stays.
  RMDir "$INSTDIR"
SectionEnd

; The copy started above: it waits for the uninstaller it was copied from
; to end (its file deletable), at most a minute, deletes it and removes the
; folder when empty, and does nothing else. It stays in %TEMP%, as NSIS's
; own copy does, until %TEMP% is cleaned.
Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AFTERUNINSTALL" $1
  IfErrors done
  StrCpy $1 0
  retry:
  Delete "$INSTDIR\uninstall.exe"
  IfFileExists "$INSTDIR\uninstall.exe" 0 deleted
  IntOp $1 $1 + 1
  IntCmp $1 600 deleted
  Sleep 100
  Goto retry
  deleted:
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
  Quit
  done:
FunctionEnd
