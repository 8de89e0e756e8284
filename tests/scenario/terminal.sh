#!/bin/bash
# The shell on a terminal, as make run gives it: the line editor
# (scripts/line-editor.py) on a tmux pane, the real image behind it. Keys
# are typed ahead before the first prompt, the moment a prompt appears, a
# line is edited, one is taken from the history, and Ctrl-D ends the input:
# each command is shown after its prompt and runs once, and the run ends
# with exit code 1, the normal end.
#   terminal.sh EDITOR WINE_RUN IMAGE
. "$(dirname "$0")/lib.sh"
editor=$1 wine_run=$2 image=$3
tmp=$(mktemp -d)
socket=vt-terminal-$$
pane=shell
tmux_() { tmux -L "$socket" "$@"; }
trap 'tmux_ kill-server 2>/dev/null; rm -rf "$tmp"' EXIT
command -v tmux >/dev/null || fail "tmux is not installed"

screen() { tmux_ capture-pane -p -t "$pane" | sed 's/[[:space:]]*$//' | grep -v '^wine: '; }
# until TEXT: waits until the pane shows TEXT as a line (60 s at most).
until_shown() {
  for _ in $(seq 600); do
    screen | grep -qxF -- "$1" && return 0
    sleep 0.1
  done
  screen
  fail "the terminal never showed: $1"
}
prompts() { screen | grep -cE '^>( |$)'; }
until_prompts() {
  for _ in $(seq 600); do
    [ "$(prompts)" -ge "$1" ] && [ "$(screen | grep -v '^$' | tail -1)" = ">" ] && return 0
    sleep 0.1
  done
  screen
  fail "no prompt number $1"
}

# start: the line editor and the image on a new pane.
start() {
  tmux_ new-session -d -s "$pane" -x 160 -y 60 \
    "stty -echo; touch '$tmp/quiet'; env WINEPREFIX='$WINEPREFIX' DISPLAY='${DISPLAY:-}' VELTRANE_MESSAGES=- WINE_RUN_TIMEOUT='${WINE_RUN_TIMEOUT:-60}' \
     python3 '$editor' '$tmp/transcript' '$tmp/interrupted' '$tmp/history' '$wine_run' '$image'; \
     echo \"exit code \$?\"; sleep 120"
  # Keys typed before the terminal stops echoing would be shown twice.
  for _ in $(seq 600); do [ -e "$tmp/quiet" ] && return; sleep 0.1; done
  fail "the pane did not start"
}
start
# Typed ahead, while the image starts (make run keeps the terminal from
# echoing it, as stty -echo does here: the line editor shows it).
tmux_ send-keys -t "$pane" 'DemoHello.World' Enter
until_shown 'Hello, world (1)'
until_prompts 2
# Typed the moment the prompt appears.
tmux_ send-keys -t "$pane" 'DemoHello.World' Enter
until_shown 'Hello, world (2)'
until_prompts 3
# Edited: a letter put in the middle of the line.
tmux_ send-keys -t "$pane" 'DemoHello.Wrld' Left Left Left 'o' Enter
until_shown 'Hello, world (3)'
until_prompts 4
# The last line again from the history.
tmux_ send-keys -t "$pane" Up Enter
until_shown 'Hello, world (4)'
until_prompts 5
tmux_ send-keys -t "$pane" C-d
until_shown 'exit code 1'
got=$(screen | grep -v '^$')
expected='Veltrane shell; help lists the commands
> DemoHello.World
DemoHello: body
Hello, world (1)
> DemoHello.World
Hello, world (2)
> DemoHello.World
Hello, world (3)
> DemoHello.World
Hello, world (4)
>
DemoHello: terminator
exit code 1'
[ "$got" = "$expected" ] || fail "the terminal shows:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
[ ! -e "$tmp/interrupted" ] || fail "Ctrl-D counted as Ctrl-C"
[ "$(tr -d '\r' <"$tmp/transcript" | grep -c '^Hello, world')" = 4 ] || fail "the transcript lacks the output"

# Ctrl-C at the prompt stops the image and says so.
tmux_ kill-session -t "$pane"
rm -f "$tmp/quiet"
start
until_prompts 1
tmux_ send-keys -t "$pane" C-c
for _ in $(seq 600); do screen | grep -q '^exit code ' && break; sleep 0.1; done
screen | grep -qx 'exit code 1' && fail "Ctrl-C ended the run as the normal end"
screen | grep -q '^exit code ' || fail "Ctrl-C did not end the run"
screen | grep -qxF '> ^C' || fail "Ctrl-C is not shown"
[ -e "$tmp/interrupted" ] || fail "Ctrl-C is not recorded"
echo PASS
