; A small installer made with NSIS for the tests of real installers inside packages. Run with /S
; it installs readme.txt into Program Files and writes a registry value, without a window.
; /CODE=N makes it end with exit code N (3010: "restart needed"), as installers that ask for a
; restart do. Built at build time by cmake/installers.cmake:
;   makensis -DOUTFILE=<exe> -DPAYLOAD=<payload.txt> product.nsi
Unicode true
Name "Morvex Test Product"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Morvex Test Product"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
!include "FileFunc.nsh"

Section
  SetOutPath "$INSTDIR"
  File "/oname=readme.txt" "${PAYLOAD}"
  WriteRegStr HKLM "Software\Morvex Test Product" "Version" "1.0"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/CODE=" $1
  IfErrors +2
  SetErrorLevel $1
SectionEnd
