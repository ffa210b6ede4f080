; The setup program for Windows users: installs homothety for the current user alone, without
; asking for an administrator, into %LOCALAPPDATA%\Programs\homothety, a folder the user may write,
; so that the program fetches its picture beside itself there. It adds the Start menu's
; "Homothety" and the entry of the list of installed programs (Settings > Apps), and writes an
; uninstaller that takes all of it away again: the installed files, the fetched picture and what
; a killed fetch left, but nothing the user put into the folder. /S installs or removes silently,
; /D=FOLDER installs elsewhere.
;
;   makensis -DVERSION=1.0.0 -DARCH=win64 -DSTAGE=FOLDER -DICON=icon.ico -DOUTFILE=setup.exe homothety.nsi
;
; STAGE holds what the build installs for Windows (cmake --install): the two programs, the sample
; picture, README.txt and LICENSE.txt. ARCH win64 makes a 64-bit setup program (it runs as a
; 64-bit process, as the program it installs), win32 a 32-bit one.

!if "${ARCH}" == "win64"
  Target amd64-unicode
!else if "${ARCH}" == "win32"
  Target x86-unicode
!else
  !error "ARCH must be win64 or win32"
!endif

!include MUI2.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\homothety"
!define PUBLISHER "the homothety authors"

Name "Homothety"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\homothety"
; A new version goes where the last one went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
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

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Homothety"
  SetOutPath "$INSTDIR"
  File "${STAGE}\homothety.exe"
  File "${STAGE}\homothety-render.exe"
  File "${STAGE}\IOSM.bmp"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut starts the program in its own folder and shows its own icon.
  CreateShortCut "$SMPROGRAMS\Homothety.lnk" "$INSTDIR\homothety.exe" "" "$INSTDIR\homothety.exe" 0 \
    SW_SHOWNORMAL "" "A plane homothety applied to a picture, pixel by pixel"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Homothety"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\homothety.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as the list of programs shows it: the folder as installed, the uninstaller included.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Homothety.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  Delete "$INSTDIR\homothety.exe"
  Delete "$INSTDIR\homothety-render.exe"
  ; The sample as installed, or the picture fetched over it.
  Delete "$INSTDIR\IOSM.bmp"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  ; What a fetch that was killed left: the new picture under its hidden name, ".homothety-",
  ; the writer's process id, "-" and six letters or digits.
  Delete "$INSTDIR\.homothety-*-??????"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files the user put there keep the folder.
  RMDir "$INSTDIR"
SectionEnd
