#!/bin/bash
# make run's explanation of an exit code (scripts/explain-exit.sh) for each
# way a run ends: the first sentence it says, and whether make run counts
# it as the normal end.
#   exit_explained.sh EXPLAIN_EXIT
. "$(dirname "$0")/lib.sh"
explain=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: >"$tmp/quiet"
printf 'DemoHello: body\n' >"$tmp/output"
printf 'wine: Unhandled page fault on write access to 00000000 at address 00412BA0 (thread 0114), starting debugger...\n' >"$tmp/crash"
printf '=== message box\ncaption: Error 01\nbuttons: OK\nanswer: OK\n| Init: code file not found\n' >"$tmp/fatal"
printf '=== message box\ncaption: Veltrane\nbuttons: OK\nanswer: OK\n| Trap #020\n' >"$tmp/trap"

# code|transcript|unattended|interrupted|limit|normal|what it says
while IFS='|' read -r code transcript unattended interrupted limit normal says; do
  got=$("$explain" "$code" "$tmp/$transcript" "$unattended" "$interrupted" "$limit")
  result=$?
  what="exit code $code ($transcript, unattended $unattended, Ctrl-C $interrupted, limit '$limit')"
  [ "$(head -1 <<<"$got")" = "Veltrane.exe ended with exit code $code." ] || fail "$what: first line: $got"
  [[ $(tail -n +2 <<<"$got" | tr '\n' ' ') == "$says"* ]] || fail "$what says:"$'\n'"$got"$'\n'"expected: $says"
  if [ "$normal" = yes ]; then expect_exit 0 "$result" "$what"; else expect_exit 1 "$result" "$what"; fi
done <<'EOF_'
0|output|yes|false||yes|That is Quit(0)
1|output|yes|false||yes|That is the normal end: the bodies of the linked modules ran
1|fatal|yes|false||no|That is a fatal error, shown above with the caption "Error 01"
1|trap|yes|false||no|That follows the trap report above
5|output|yes|false||no|That is the code a module gave to Quit (the shell's quit 5).
5|crash|yes|false||no|The image crashed outside the kernel's handlers
255|output|yes|false||no|That is the code a module gave to Quit (the shell's quit 255).
130|output|yes|true||no|You pressed Ctrl-C: the run was stopped
143|output|yes|true||no|You pressed Ctrl-C: the run was stopped
130|output|yes|false||no|That is the code a module gave to Quit (the shell's quit 130).
124|output|yes|false|120|no|It did not end within 120 s and was stopped
124|output|yes|false||no|That is the code a module gave to Quit (the shell's quit 124).
143|quiet|yes|false||no|It was stopped from outside (a signal)
EOF_
echo PASS
