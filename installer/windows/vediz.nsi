; The per-user installer of the Windows desktop app. Built by installer/windows/build.cmake, which
; passes the inputs below with -D; the package identity comes from the generated settings file.
;
;   SETTINGS   the generated identity: PRODUCT_NAME, PRODUCT_VERSION, PRODUCT_VERSION_NUMERIC,
;              PUBLISHER, APP_ID, INSTALL_FOLDER_NAME, WEBVIEW2_DOWNLOAD_URL, ICON_FILE
;   EDITION    "release" (the real agent) or "demo" (the agent simulator)
;   APP_EXE, AGENT_EXE, LOADER_DLL   the three files installed side by side
;   OUTFILE    the installer to write
;
; Silent use: setup.exe /S [/D=<folder>]; uninstall.exe /S [/PURGE]. Exit code 0 on success, 2 when
; the app or its agent still runs from the install folder (nothing is changed then).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS all

!include "${SETTINGS}"
; The purge removes folders named after the identifier: an empty one would name the user's whole
; application-data folders.
!if "${APP_ID}" == ""
  !error "APP_ID is empty"
!endif
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!if "${EDITION}" == "demo"
  ; The demo carries the agent simulator; its name says so wherever the user meets it.
  !define DISPLAY_NAME "${PRODUCT_NAME}（演示版）"
!else if "${EDITION}" == "release"
  !define DISPLAY_NAME "${PRODUCT_NAME}"
!else
  !error "EDITION must be release or demo"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The app's start at login: its value under the Run key (the name the app writes) and Task
; Manager's on/off mark for that value.
!define LOGIN_START_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define LOGIN_START_MARK_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define LOGIN_START_VALUE "Vediz"
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
!define UNINSTALLER "uninstall.exe"

Name "${DISPLAY_NAME}"
OutFile "${OUTFILE}"
; Under the user's own programs folder: no elevation, and another user of the machine is unaffected.
InstallDir "$LOCALAPPDATA\Programs\${INSTALL_FOLDER_NAME}"
; An update lands where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING

!if "${EDITION}" == "demo"
  !define MUI_WELCOMEPAGE_TEXT "此安装包为演示版：随附的是模拟供应代理，不会连接真实平台，也不会提供真实算力。$\r$\n$\r$\n将为当前用户安装 ${PRODUCT_NAME} ${PRODUCT_VERSION}。"
!else
  !define MUI_WELCOMEPAGE_TEXT "将为当前用户安装 ${PRODUCT_NAME} ${PRODUCT_VERSION}。"
!endif
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\quillon.exe"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_TEXT_TOP "程序文件、开始菜单快捷方式和卸载信息将被删除。个人数据默认保留，以便重新安装后继续使用。"
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${PRODUCT_VERSION_NUMERIC}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} ProductName "${DISPLAY_NAME}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} FileDescription "${DISPLAY_NAME} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} CompanyName "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} LegalCopyright "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} FileVersion "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} ProductVersion "${PRODUCT_VERSION}"

; ---- The app or its agent running from the install folder ------------------------------------
; A running program's file cannot be opened for writing (the loader holds its image), so opening
; each installed program tells whether it runs, without naming processes or needing rights to
; look at them. The agent counts too: it outlives the app until it has read its stop request.

Var ProgramsRunning

!macro NOTE_IF_IN_USE file
  ${If} ${FileExists} "$INSTDIR\${file}"
    ClearErrors
    FileOpen $R9 "$INSTDIR\${file}" a
    ${If} ${Errors}
      StrCpy $ProgramsRunning 1
    ${Else}
      FileClose $R9
    ${EndIf}
  ${EndIf}
!macroend

; Asks until the programs have ended or the user gives up; $ProgramsRunning is 1 when they still
; run. Silent mode gives up at once.
!macro WAIT_FOR_PROGRAMS un
  Function ${un}WaitForPrograms
    ${Do}
      StrCpy $ProgramsRunning 0
      !insertmacro NOTE_IF_IN_USE "quillon.exe"
      !insertmacro NOTE_IF_IN_USE "ferrule.exe"
      !insertmacro NOTE_IF_IN_USE "WebView2Loader.dll"
      ${If} $ProgramsRunning == 0
        Return
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${PRODUCT_NAME} 或它启动的供应代理正在运行（$INSTDIR）。$\r$\n$\r$\n请先在托盘菜单中选择“退出”，等待供应代理停止后点击“重试”。" \
        /SD IDCANCEL IDRETRY retry
      Return
      retry:
    ${Loop}
  FunctionEnd

  ; Nothing has been changed yet: end with exit code 2.
  Function ${un}QuitWhileRunning
    Call ${un}WaitForPrograms
    ${If} $ProgramsRunning == 1
      SetErrorLevel 2
      Quit
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAMS ""
!insertmacro WAIT_FOR_PROGRAMS "un."

; ---- Installing --------------------------------------------------------------------------------

Function .onInit
  SetShellVarContext current
  Call QuitWhileRunning
  Call AdviseWebView2Runtime
FunctionEnd

; A folder chosen on the page is checked again; the user stays on the page while it is in use.
Function DirectoryLeave
  Call WaitForPrograms
  ${If} $ProgramsRunning == 1
    Abort
  ${EndIf}
FunctionEnd

; The app shows its page in Microsoft's Evergreen WebView2 runtime, installed either for the
; machine (a 32-bit registration on 64-bit Windows) or for this user. Without it the app cannot
; show its window, but installing still makes sense: the runtime may come afterwards. The user
; hears of it before anything is installed; silent mode goes on without asking.
Function WebView2RuntimeVersion
  Push $0
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
  Exch $0
FunctionEnd

Function AdviseWebView2Runtime
  Call WebView2RuntimeVersion
  Pop $0
  ${If} $0 != ""
    Return
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONINFORMATION \
    "${PRODUCT_NAME} 需要 Microsoft Edge WebView2 运行时才能显示界面，本机尚未安装。$\r$\n$\r$\n请从以下地址下载安装（选择“常青版”）：$\r$\n${WEBVIEW2_DOWNLOAD_URL}$\r$\n$\r$\n安装将继续。是否现在打开下载页面？" \
    /SD IDNO IDYES open_page
  Return
  open_page:
  ExecShell "open" "${WEBVIEW2_DOWNLOAD_URL}"
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=quillon.exe" "${APP_EXE}"
  File "/oname=ferrule.exe" "${AGENT_EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER_DLL}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\quillon.exe" "" "$INSTDIR\quillon.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillon.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; ---- Uninstalling ------------------------------------------------------------------------------

Section "un.程序文件" UninstallProgram
  SectionIn RO
  Delete "$INSTDIR\quillon.exe"
  Delete "$INSTDIR\ferrule.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only the files put there: the folder may have been chosen by the user and hold more.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; A removed program must not be started at the next login.
  DeleteRegValue HKCU "${LOGIN_START_KEY}" "${LOGIN_START_VALUE}"
  DeleteRegValue HKCU "${LOGIN_START_MARK_KEY}" "${LOGIN_START_VALUE}"
SectionEnd

; The provider profile (the page's storage in the web view's folder), the protected keys and the
; agent's state and control files. Kept unless asked for, so a reinstall finds them again.
Section /o "un.个人数据（供应配置、密钥和代理状态）" UninstallUserData
  RMDir /r "$APPDATA\${APP_ID}"
  RMDir /r "$LOCALAPPDATA\${APP_ID}"
SectionEnd

Function un.onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UninstallUserData}
  ${EndIf}
  Call un.QuitWhileRunning
FunctionEnd
