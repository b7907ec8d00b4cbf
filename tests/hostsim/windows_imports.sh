#!/bin/sh
# The Windows plugin must load on a bare system: it may import only system DLLs.
# Usage: windows_imports.sh <Limpwright.asi> <objdump>. Exit 77 (skipped) when not built.
asi="$1"
objdump="${2:-i686-w64-mingw32-objdump}"
if [ ! -f "$asi" ]; then
  echo "no $asi (build the win32 preset first): skipped"
  exit 77
fi
dlls=$("$objdump" -p "$asi" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
if [ -z "$dlls" ]; then
  echo "no import table found in $asi"
  exit 1
fi
status=0
for dll in $dlls; do
  case "$dll" in
    KERNEL32.dll|USER32.dll|msvcrt.dll) echo "imports $dll" ;;
    *) echo "imports $dll, which is not a system DLL"; status=1 ;;
  esac
done
exit $status
