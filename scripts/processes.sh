# Signals only to the processes a script started. bash reaps a background
# child as soon as it ends, and from then on its number may be given to any
# new process of the machine, another test's among them: a process is noted
# with its start time when it starts, and a signal goes to it only while
# the process of that number still has that start time.
#   . scripts/processes.sh

# own PID: prints PID:START_TIME, the note of a process that runs (PID: of
# one that has ended, which no signal reaches).
own() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null)
  set -- "$1" ${stat##*) }
  echo "$1:${21:-}"
}

# signal_own SIGNAL NOTE...: sends SIGNAL to each noted process that still
# runs; fails when it sent none to the last.
signal_own() {
  local signal=$1 note
  shift
  for note in "$@"; do
    [[ $note == *:?* ]] && [ "$(own "${note%%:*}")" = "$note" ] && kill "-$signal" "${note%%:*}" 2>/dev/null
  done
}
