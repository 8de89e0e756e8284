#!/bin/bash
# The boot image is a PE32 i386 program that needs no DLL beyond Windows' own.
#   pe_format.sh IMAGE
. "$(dirname "$0")/lib.sh"
image=$1
header=$(i686-w64-mingw32-objdump -f "$image") || fail "objdump cannot read $image"
grep -q "file format pei-i386" <<<"$header" || fail "not PE32: $header"
grep -q "architecture: i386" <<<"$header" || fail "not i386: $header"
dlls=$(i686-w64-mingw32-objdump -p "$image" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$dlls" ] || fail "no imports found"
for dll in $dlls; do
  case "$dll" in
    kernel32.dll|user32.dll|gdi32.dll|ole32.dll|oleaut32.dll|advapi32.dll|shell32.dll|ntdll.dll) ;;
    *) fail "imports $dll, which is not part of Windows" ;;
  esac
done
echo "imports: $dlls"
