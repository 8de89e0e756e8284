#!/bin/bash
# The boot image writes its debugger message and ends with exit code 1 when
# the body of the last linked module returns: the default Init, the shell,
# returns at the end of its input.
#   boot_ends.sh WINE_RUN IMAGE
. "$(dirname "$0")/lib.sh"
out=$(WINEDEBUG=+debugstr,err+sync "$1" "$2" 2>&1 </dev/null)
code=$?
echo "$out" | grep debugstr
expect_exit 1 "$code" "Veltrane.exe"
grep -q 'OutputDebugStringA "Veltrane started"' <<<"$out" || fail "no debugger message \"Veltrane started\""
[ "$(grep -c 'OutputDebugStringA' <<<"$out")" = 1 ] || fail "more than one debugger message"
# The shell's body returns through Start, which gave back the module list's
# lock of its loading: the lock is not left again at the end.
! grep -q 'is not acquired' <<<"$out" || fail "a critical section was left without being held: $(grep 'is not acquired' <<<"$out" | head -1)"
# Nothing else of the platform's on standard error: asking for a volume's
# serial number, which the locators do not need, made Wine say that it could
# not read the device at every start.
! grep -q '^wine: ' <<<"$out" || fail "the platform complained: $(grep '^wine: ' <<<"$out" | head -1)"
