; The Clipweave installer for 64-bit Windows, in Chinese. Built by
; scripts/windows/package.sh, which defines VERSION, OUTFILE, ICON,
; LICENSE_PAGE, INSTALL_FILES and UNINSTALL_FILES (the two file lists, made
; from the files the zip holds, so both packages carry the same files).
; The uninstaller asks whether to remove the settings, logs and cache too
; (no, unless told); silently it keeps them, unless given /RemoveUserData.
; A 64-bit installer for a 64-bit program: it writes to the 64-bit Program
; Files and registry without redirection.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Clipweave"

; For the current user (under %LOCALAPPDATA%\Programs) or, with the rights
; for it, for all users (under Program Files); /CurrentUser or /AllUsers
; choose on the command line, /S installs silently.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "Clipweave"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INIT_TEXT_ADMINREQUIRED "安装 Clipweave 需要管理员权限。"
!define MULTIUSER_INIT_TEXT_POWERREQUIRED "安装 Clipweave 至少需要 Power Users 权限。"
!define MULTIUSER_INIT_TEXT_ALLUSERSNOTPOSSIBLE "你的账户没有为本机所有用户安装 Clipweave 的权限。"
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

Name "Clipweave"
OutFile "${OUTFILE}"
BrandingText "Clipweave ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE_PAGE}"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\clipweave.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\使用说明.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "查看使用说明"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "Clipweave"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "Clipweave 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "Clipweave developers"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "Copyright (c) 2026 Clipweave developers (MIT License)"

Function .onInit
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Clipweave" SecMain
  SectionIn RO
  !include "${INSTALL_FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Clipweave.lnk" "$INSTDIR\clipweave.exe" "" "$INSTDIR\clipweave.exe" 0

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "Clipweave"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "Clipweave developers"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\clipweave.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Deletes a file only when it still has the size the installer gave it:
; an ffmpeg.exe or ffprobe.exe the user put in place of ours stays.
!macro CW_DELETE_IF_SIZE FILE SIZE
  ClearErrors
  FileOpen $0 "${FILE}" r
  ${IfNot} ${Errors}
    FileSeek $0 0 END $1
    FileClose $0
    ${If} $1 == ${SIZE}
      Delete "${FILE}"
    ${EndIf}
  ${EndIf}
!macroend

; Removes exactly what the installer put there: files the user added stay,
; and so does any folder that still holds them.
Section "Uninstall"
  Delete "$SMPROGRAMS\Clipweave.lnk"
  !include "${UNINSTALL_FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"

  ; The user's own data: the window's settings, the run logs and the clips'
  ; measurements. Kept unless the user says otherwise, so that a reinstall
  ; (or an update by uninstalling first) finds them again.
  ClearErrors
  ${GetOptions} $CMDLINE "/RemoveUserData" $2
  ${If} ${Errors}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "是否同时删除 Clipweave 的设置、运行日志和片段测量缓存？$\n$\n选“否”则保留它们（注册表 HKEY_CURRENT_USER\Software\Clipweave、%APPDATA%\Clipweave、%LOCALAPPDATA%\cache\clipweave），重新安装后仍可使用。" \
      /SD IDNO IDYES remove_user_data
    Goto user_data_done
  ${EndIf}
  remove_user_data:
  SetShellVarContext current
  DeleteRegKey HKCU "Software\Clipweave"
  RMDir /r "$APPDATA\Clipweave"
  RMDir /r "$LOCALAPPDATA\cache\clipweave"
  user_data_done:
SectionEnd
