#!/bin/bash
# The shell, the default Init of the real boot image, given sessions on its
# standard input: commands of the sample modules, loader failures, traps
# followed by working commands, unloading and loading again, the built-in
# commands, records that the collector finalizes, and quit with its exit
# code.
#   shell.sh WINE_RUN IMAGE MODULES_DIR
. "$(dirname "$0")/lib.sh"
wine_run=$1 image=$2 modules=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# session CASE [ARGS...] <<<lines: the image with the lines as its input;
# leaves out (report addresses replaced by "pc, fp"), code and msgs.
session() {
  local name=$1
  shift
  rm -f "$tmp/msgs"
  VELTRANE_MESSAGES="$tmp/msgs" timeout 240 "$wine_run" "$image" "$@" >"$tmp/out" 2>/dev/null
  code=$?
  out=$(tr -d '\r' <"$tmp/out" | sed -E 's/\(pc=[0-9A-F]{8}, fp=[0-9A-F]{8}\)/(pc, fp)/')
  msgs=$(cat "$tmp/msgs" 2>/dev/null)
  echo "--- $name: exit code $code"
  [ -n "$out" ] && echo "$out"
  [ -n "$msgs" ] && echo "$msgs"
  return 0
}

# expect CASE CODE OUTPUT: the exit code, the output, and no message.
expect() {
  expect_exit "$2" "$code" "$1"
  [ "$out" = "$3" ] || fail "$1: output differs from:"$'\n'"$3"
  [ -z "$msgs" ] || fail "$1: unexpected message"
}

# A start-up directory with the shell, the samples and the modules of a
# loader case.
use() {
  local dir=$tmp/$1
  shift
  mkdir -p "$dir/Code"
  cp "$(dirname "$image")/Code/Init.kmc" "$dir/Code/"
  cp -r "$(dirname "$image")/Demo" "$dir/"
  for f in "$@"; do cp "$modules/$f" "$dir/Code/"; done
  win="Z:${dir//\//\\}"
}

# A sample's command; its module is loaded by the first, and its terminator
# runs when the process ends. The input ends without quit: Init returns.
session hello <<'EOF_'
DemoHello.World
DemoHello.World
EOF_
expect hello 1 $'DemoHello: body\nHello, world (1)\nHello, world (2)\nDemoHello: terminator'

# Loader failures print the loader's message and the shell goes on.
use fprint Client/Client.kmc LibV2/Lib.kmc
session fprint /USE "$win" <<'EOF_'
NoSuch.Run
Client.Run
Client.Run
DemoHello.Nope
DemoHello.World
EOF_
expect fprint 1 "NoSuch: code file not found; looked for No\\Code\\Such.kmc below the /USE folder, then below the executable's folder
Lib.P: wrong fingerprint (imported from Client); Client was linked against another version of Lib: link Client again
Lib.P: wrong fingerprint (imported from Client); Client was linked against another version of Lib: link Client again
DemoHello: body
DemoHello.Nope: command not found
Hello, world (1)
DemoHello: terminator"

# A code file that holds another module than the one asked for names
# both, asked for by a command, by an import or by load; one whose module
# name is damaged keeps the plain message.
use other Client/Client.kmc
cp "$modules/Client/Client.kmc" "$tmp/other/Code/Lib.kmc"
cp "$(dirname "$image")/Demo/Code/Traps.kmc" "$tmp/other/Demo/Code/Hello.kmc"
cp "$modules/Lib/Lib.kmc" "$tmp/other/Code/Other.kmc"
printf '\a' | dd of="$tmp/other/Code/Other.kmc" bs=1 seek=29 conv=notrunc 2>/dev/null
session other /USE "$win" <<'EOF_'
DemoHello.World
Client.Run
load Other
EOF_
expect other 1 "DemoHello: Demo\\Code\\Hello.kmc holds module DemoTraps, not DemoHello
Lib: Code\\Lib.kmc holds module Client, not Lib (imported from Client)
Other: code file not found; looked for Code\\Other.kmc and System\\Code\\Other.kmc below the /USE folder, then below the executable's folder"

# With the right Lib the command runs; a module still imported stays.
use client Client/Client.kmc Lib/Lib.kmc
session client /USE "$win" <<'EOF_'
Client.Run
unload Lib
unload Client
unload Lib
Client.Run
EOF_
expect client 1 "body Lib
P 42
Lib: imported by 1 module (Client), not unloaded
Client unloaded
Lib unloaded
body Lib
P 42"

# A trap of each kind, each followed by a command that works: the report
# (message, then the named frames), and the shell goes on.
traps="Assert|trap #020
Index|index out of range
NilRead|illegal memory read [ad = 00000000]
NilWrite|illegal memory write [ad = 00000000]
NilCall|illegal execution [ad = 00000000]
DivZero|division by zero
Overflow|integer overflow
Illegal|illegal instruction:  0B0F
Real|undefined real result"
input= expected= n=0
while IFS='|' read -r command message; do
  n=$((n + 1))
  input+="DemoTraps.$command"$'\n'"DemoHello.World"$'\n'
  expected+="Trap: $message"$'\n'"- DemoTraps.$command  (pc, fp)"$'\n'
  [ $n = 1 ] && expected+="DemoHello: body"$'\n'
  expected+="Hello, world ($n)"$'\n'
done <<<"$traps"
session traps <<<"$input"
expect_exit 1 "$code" traps
[ -z "$msgs" ] || fail "traps: unexpected message"
# Of each report the message and its first frame; the frames further out
# are the shell's and the kernel's.
[ "$(grep -c '^- ' <<<"$out")" -gt "$((2 * n))" ] || fail "traps: no frames beyond the first"
# The kernel's frames name their source lines (the linked modules carry them).
grep -Eq '^- Kernel\.Start startup\.cpp:[0-9]+  \(pc, fp\)$' <<<"$out" || fail "traps: no frame of Kernel.Start with its line"
short=$(awk '/^Trap: /{print; getline; print; next} /^- /{next} {print}' <<<"$out")
[ "$short" = "${expected}DemoHello: terminator" ] || fail "traps: output differs from:"$'\n'"$expected"

# A stack overflow is reported by the kernel's own viewer, once the stack
# is cut back; the shell goes on.
session stack <<'EOF_'
DemoTraps.Stack
DemoHello.World
EOF_
expect_exit 1 "$code" stack
[ "$out" = $'DemoHello: body\nHello, world (1)\nDemoHello: terminator' ] || fail "stack: output"
[ "$(grep -c '^=== message box$' <<<"$msgs")" = 1 ] || fail "stack: expected one message"
grep -qx '| stack overflow' <<<"$msgs" || fail "stack: no report of the overflow"
grep -q '^| - DemoTraps.Deep  (pc=' <<<"$msgs" || fail "stack: no frame of DemoTraps.Deep"

# Unloading runs the terminator and takes the module out of the list;
# loading it again runs its body with fresh variables.
session reload <<'EOF_'
DemoHello.World
modules
unload DemoHello
unload DemoHello
load DemoHello
load DemoHello
DemoHello.World
modules
unload Kernel
unload Init
EOF_
out=$(sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$/DATE/' <<<"$out")
list="module                  importers  loaded
DemoHello                       0  DATE
Init                            0  DATE
StdLoader                       0  linked
HostFiles                       0  linked
Files                           3  linked
Kernel                          5  linked
National                        1  linked"
expect reload 1 "DemoHello: body
Hello, world (1)
$list
DemoHello: terminator
DemoHello unloaded
DemoHello: not loaded
DemoHello: body
DemoHello loaded
DemoHello: already loaded
Hello, world (1)
$list
Kernel: imported by 5 modules (DemoHello, Init, StdLoader, HostFiles, Files), not unloaded
Init: the shell runs in it, not unloaded
DemoHello: terminator"

# quit ends the process with its code at once; a bad code is refused.
while IFS='|' read -r lines exit; do
  session "quit $exit" <<<"$(echo -e "$lines")"
  expect "quit $exit" "$exit" ""
done <<'EOF_'
quit 7\nDemoHello.World|7
quit|0
quit 0|0
  quit   42  |42
EOF_
# A code the exit status cannot carry (Quit(256) would end with 1, the
# normal end) is refused too.
session "bad quit" <<<$'quit x\nquit 3 4\nquit 256\nquit -1\nquit 255'
expect "bad quit" 255 $'quit: not an exit code: x\nquit: not an exit code: 3 4
quit: 256 is no exit code the process can end with: give one of 0 to 255
quit: -1 is no exit code the process can end with: give one of 0 to 255'

# The task sample and the task list: the module stays while its task runs;
# Stop completes and closes the task; a task left running at the end of the
# input is asked to complete at shutdown and completes on its own.
session tasks <<'EOF_'
tasks
DemoTasks.Start
DemoTasks.Start
tasks
unload DemoTasks
DemoTasks.Stop
DemoTasks.Stop
tasks
DemoTasks.Start
EOF_
expect_exit 1 "$code" tasks
[ -z "$msgs" ] || fail "tasks: unexpected message"
grep -Eq '^[0-9A-F]{8}  Poller {18}(running|sleeping)$' <<<"$(sed -n 5p <<<"$out")" || fail "tasks: the listed task"
[ "$(sed 5d <<<"$out")" = "no tasks
Poller started
Poller runs already
task      name                    state
DemoTasks: a task of it runs, not unloaded
Poller: asked to complete, completes
Poller completed and closed
Poller is not running
no tasks
Poller started
Poller: asked to complete, completes" ] || fail "tasks: output differs"

# The records sample: a record held by a global, one held by it and one
# held by nothing; collect finalizes what nothing reaches and clears the
# weak pointers to it; what is still held is finalized when the process ends.
session records <<'EOF_'
DemoRecords.Show
DemoRecords.Make
DemoRecords.Show
collect
DemoRecords.Show
DemoRecords.Drop
collect
DemoRecords.Show
DemoRecords.Make
EOF_
expect_exit 1 "$code" records
[ -z "$msgs" ] || fail "records: unexpected message"
[ "$(grep -Ev '^(before|after): ' <<<"$out")" = "no items made
item 1 kept, item 2 held by it, item 3 held by nothing
item 1: alive
item 2: alive
item 3: alive
item 3 finalized
item 1: alive
item 2: alive
item 3: collected
kept dropped
item 2 finalized
item 1 finalized
item 1: collected
item 2: collected
item 3: collected
item 4 kept, item 5 held by it, item 6 held by nothing
item 6 finalized
item 5 finalized
item 4 finalized" ] || fail "records: output differs"

# The other built-ins and what the shell refuses.
long=$(printf 'x%.0s' $(seq 300))
session builtins <<<"collect
help
load
unload
modules extra
help me
DemoHello
frobnicate
DemoHello.World now
.World
$long
DemoHello.World"
expect_exit 1 "$code" builtins
grep -Eq '^before: Allocated [0-9]+, Used [0-9]+
after:  Allocated [0-9]+, Used [0-9]+$' <<<"$(head -2 <<<"$out")" || fail "builtins: collect"
grep -q '^quit \[code\] ' <<<"$out" || fail "builtins: help"
grep -q '^tasks  ' <<<"$out" || fail "builtins: help names tasks"
tail -12 <<<"$out" | diff - <(cat <<'EOF_'
usage: load Module
usage: unload Module
usage: modules
usage: help
unknown command: DemoHello (a module's command is run as DemoHello.Command)
unknown command: frobnicate (help lists the commands)
DemoHello.World: a command takes no arguments
unknown command: .World (help lists the commands)
line longer than 255 characters, not run
DemoHello: body
Hello, world (1)
DemoHello: terminator
EOF_
) >/dev/null || fail "builtins: refusals"
echo "PASS"
