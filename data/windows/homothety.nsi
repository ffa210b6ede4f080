; The setup program for Windows users: installs homothety for the current user alone, without
; asking for an administrator, into %LOCALAPPDATA%\Programs\homothety, a folder the user may write,
; so that the program fetches its picture beside itself there. It adds the Start menu's
; "Homothety" and the entry of the list of installed programs (Settings > Apps), and writes an
; uninstaller that takes all of it away again: the installed files, the fetched picture and what
; a killed fetch left, but nothing the user put into the folder. /S installs or removes silently,
; /D=FOLDER installs elsewhere.
;
; /AllUsers, run by an administrator, installs for every user of the machine instead: into
; Program Files, with the shortcut in every user's Start menu and the entry under HKLM. Beside the
; program lies the file system-install, which tells the program that its folder is not the
; user's, so that it fetches into the user's own folder (%LOCALAPPDATA%\homothety) and never
; rewrites the installed files, even when run by an administrator; the uninstaller knows the
; install by that file too.
;
;   makensis -DVERSION=1.0.0 -DARCH=win64 -DSTAGE=FOLDER -DICON=icon.ico -DOUTFILE=setup.exe homothety.nsi
;
; STAGE holds what the build installs for Windows (cmake --install): the two programs, the sample
; picture, README.txt and LICENSE.txt. ARCH win64 makes a 64-bit setup program (it runs as a
; 64-bit process, as the program it installs), win32 a 32-bit one.

!if "${ARCH}" == "win64"
  Target amd64-unicode
  !define PROGRAM_FILES "$PROGRAMFILES64"
!else if "${ARCH}" == "win32"
  Target x86-unicode
  !define PROGRAM_FILES "$PROGRAMFILES"
!else
  !error "ARCH must be win64 or win32"
!endif

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\homothety"
!define PUBLISHER "the homothety authors"

Name "Homothety"
OutFile "${OUTFILE}"
; The folder is chosen in .onInit, by the kind of install, unless /D names one.
InstallDir ""
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true
BrandingText "Homothety ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Homothety"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Homothety ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) the homothety authors"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\homothety.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Homothety"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var AllUsers

; Whether the account running this is an administrator's.
!macro RequireAdministrator What
  UserInfo::GetAccountType
  Pop $1
  ${If} $1 != "Admin"
    MessageBox MB_ICONSTOP|MB_OK "${What} Homothety for all users needs an administrator: start this program as one." /SD IDOK
    SetErrorLevel 740  ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
!macroend

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AllUsers" $1
  ${If} ${Errors}
    StrCpy $AllUsers 0
    SetShellVarContext current
  ${Else}
    StrCpy $AllUsers 1
    !insertmacro RequireAdministrator "Installing"
    SetShellVarContext all
  ${EndIf}
  ${If} $INSTDIR == ""
    ; A new version goes where the last one went.
    ReadRegStr $INSTDIR SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $INSTDIR == ""
  ${AndIf} $AllUsers == 1
    StrCpy $INSTDIR "${PROGRAM_FILES}\homothety"
  ${ElseIf} $INSTDIR == ""
    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\homothety"
  ${EndIf}
FunctionEnd

Function un.onInit
  ${If} ${FileExists} "$INSTDIR\system-install"
    !insertmacro RequireAdministrator "Removing"
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Homothety"
  ; A program that runs cannot be replaced, and a silent install would go on without it: then
  ; nothing is changed. Opened to be written, it is refused while it runs.
  ${If} ${FileExists} "$INSTDIR\homothety.exe"
    ClearErrors
    FileOpen $0 "$INSTDIR\homothety.exe" a
    ${If} ${Errors}
      MessageBox MB_ICONSTOP|MB_OK "Homothety is running: close it, then install again." /SD IDOK
      SetErrorLevel 5  ; ERROR_ACCESS_DENIED
      Abort
    ${EndIf}
    FileClose $0
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "${STAGE}\homothety.exe"
  File "${STAGE}\homothety-render.exe"
  File "${STAGE}\IOSM.bmp"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  ${If} $AllUsers == 1
    FileOpen $0 "$INSTDIR\system-install" w
    FileClose $0
  ${Else}
    ; A per-user install over an all-users one in the same folder makes it the user's.
    Delete "$INSTDIR\system-install"
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut starts the program in its own folder and shows its own icon.
  CreateShortCut "$SMPROGRAMS\Homothety.lnk" "$INSTDIR\homothety.exe" "" "$INSTDIR\homothety.exe" 0 \
    SW_SHOWNORMAL "" "A plane homothety applied to a picture, pixel by pixel"

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "Homothety"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\homothety.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as the list of programs shows it: the folder as installed, the uninstaller included.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  ; A program that runs cannot be deleted: then nothing is removed, rather than the entry and the
  ; shortcut without the program.
  ClearErrors
  Delete "$INSTDIR\homothety.exe"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP|MB_OK "Homothety is running: close it, then remove it again." /SD IDOK
    SetErrorLevel 5  ; ERROR_ACCESS_DENIED
    Abort
  ${EndIf}
  Delete "$SMPROGRAMS\Homothety.lnk"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"

  Delete "$INSTDIR\homothety-render.exe"
  ; The sample as installed, or the picture fetched over it.
  Delete "$INSTDIR\IOSM.bmp"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  ; What a fetch that was killed left: the new picture under its hidden name, ".homothety-",
  ; the writer's process id, "-" and six letters or digits.
  Delete "$INSTDIR\.homothety-*-??????"
  Delete "$INSTDIR\system-install"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files the user put there keep the folder.
  RMDir "$INSTDIR"

  ; The user's own folder for the picture, which the program fetches into when its folder is not
  ; the user's (an install for all users, or a folder the user may not write): the picture of the
  ; user who removes it goes too; other users' folders are theirs. (For all users, $LOCALAPPDATA
  ; would name the machine's common folder.)
  SetShellVarContext current
  Delete "$LOCALAPPDATA\homothety\IOSM.bmp"
  Delete "$LOCALAPPDATA\homothety\.homothety-*-??????"
  RMDir "$LOCALAPPDATA\homothety"
SectionEnd
