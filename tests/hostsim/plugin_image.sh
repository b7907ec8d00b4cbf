#!/bin/sh
# What the plugin's image carries: its tables start as zeroed memory built at load, not as
# initialised data in the file (no data object above 64 KiB), and the Windows file is stripped.
# Usage: plugin_image.sh linux <Limpwright.so> | windows <Limpwright.asi> <objdump>
# Exit 77 (skipped) when the Windows file is not built.
limit=65536
case "$1" in
  linux)
    big=$(nm -S -C --size-sort "$2" | awk '$3 == "d" || $3 == "D"' |
          while read -r addr size type name; do
            if [ "$(printf '%d' "0x$size")" -ge $limit ]; then echo "$name ($(printf '%d' "0x$size") bytes)"; fi
          done)
    if [ -n "$big" ]; then
      echo "initialised data above $limit bytes: $big"
      exit 1
    fi
    echo "no initialised data object reaches $limit bytes"
    ;;
  windows)
    asi="$2"
    objdump="${3:-i686-w64-mingw32-objdump}"
    if [ ! -f "$asi" ]; then
      echo "no $asi (build the win32 preset first): skipped"
      exit 77
    fi
    sections=$("$objdump" -h "$asi")
    if echo "$sections" | grep -q '\.debug'; then
      echo "$asi carries debug sections"
      exit 1
    fi
    data=$(echo "$sections" | awk '$2 == ".data" {print $3}')
    if [ -z "$data" ] || [ "$(printf '%d' "0x$data")" -ge $limit ]; then
      echo "$asi: .data of 0x$data bytes"
      exit 1
    fi
    echo "$asi: stripped, .data $(printf '%d' "0x$data") bytes, $(wc -c < "$asi") bytes in all"
    ;;
  *)
    echo "usage: $0 linux <Limpwright.so> | windows <Limpwright.asi> <objdump>"
    exit 2
    ;;
esac
