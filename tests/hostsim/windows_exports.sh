#!/bin/sh
# What leaves the Windows plugin: the settings record and the ragdoll's joint guard switch beside it,
# under the names the Linux build gives them. Exit 77 (skipped) when not built.
# Usage: windows_exports.sh <Limpwright.asi> <objdump>
asi="$1"
objdump="${2:-i686-w64-mingw32-objdump}"
if [ ! -f "$asi" ]; then
  echo "no $asi (build the win32 preset first): skipped"
  exit 77
fi
exports=$("$objdump" -p "$asi" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' | LC_ALL=C sort | tr '\n' ' ')
expected="S _ZN3vok12g_jointGuardE "
if [ "$exports" != "$expected" ]; then
  echo "exports: $exports"
  echo "expected: $expected"
  exit 1
fi
echo "exports: $exports"
