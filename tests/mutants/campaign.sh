#!/bin/bash
# The mutation campaign: mutants of the shell and the sample modules (made
# by the mutants tool), each run by the real image in a start-up directory
# of its own: its commands through the shell, a collection, unload, load
# again, its commands again, a collection, quit. Each run ends as one of
#   refused  the loader refused the code file (the shell says why; for the
#            shell itself, the fatal error of its load)
#   trapped  more trap reports than the good file gives
#   ended    the kernel ended the process early (exit code 1: Init returned)
#   ran      as the good file, or with other output
#   crashed  any other exit code: the process died
#   hung     no end within the limit
# counted per class: for loader mutants crashed and hung must be 0; code
# mutants change machine code no loader can see, and each crash or hang of
# one is listed with the byte it changed.
#   campaign.sh WINE_RUN BOOT_DIR SAMPLE.kmc MUTANTS_TOOL SEED (COUNT | --seconds S) [PARALLEL]
set -u
. "$(dirname "$0")/../scenario/lib.sh"
wine_run=$1 boot=$2 sample=$3 tool=$4 seed=$5
if [ "$6" = --seconds ]; then seconds=$7 count=; shift 7; else count=$6 seconds=; shift 6; fi
parallel=${1:-4}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The good files, in the tool's order, with their module, place and commands.
modules=(Init Sample DemoHello DemoTraps DemoTasks DemoRecords DemoFiles)
places=(Code/Init.kmc Code/Sample.kmc Demo/Code/Hello.kmc Demo/Code/Traps.kmc Demo/Code/Tasks.kmc Demo/Code/Records.kmc Demo/Code/Files.kmc)
commands=("" "" "World" "Assert Index NilRead" "Start Stop" "Make Show Drop Show" "Write Copy List")
mkdir -p "$tmp/good/Code" "$tmp/good/Demo"
cp "$boot/Code/Init.kmc" "$sample" "$tmp/good/Code/"
cp -r "$boot/Demo/Code" "$tmp/good/Demo/"
goods=()
for p in "${places[@]}"; do goods+=("$tmp/good/$p"); done

session() {  # INDEX: the shell's input for that file
  local m=${modules[$1]} c
  if [ "$m" = Init ]; then printf 'DemoHello.World\ncollect\nquit 0\n'; return; fi
  for round in 1 2; do
    if [ "$m" = Sample ]; then echo "load Sample"; else for c in ${commands[$1]}; do echo "$m.$c"; done; fi
    echo collect
    [ $round = 1 ] && printf 'unload %s\nload %s\n' "$m" "$m"
  done
  echo "quit 0"
}

# run DIR INDEX: the image on DIR with the session of INDEX; prints "CODE TRAPS REFUSED".
run() {
  local dir=$1 index=$2 code traps refused=0
  session "$index" | VELTRANE_MESSAGES="$dir/msgs" timeout -k 5 30 "$wine_run" "$boot/Veltrane.exe" /USE "Z:${dir//\//\\}" \
    >"$dir/out" 2>/dev/null
  code=$?
  touch "$dir/msgs"
  traps=$(($(tr -d '\r' <"$dir/out" | grep -ac '^Trap: ') + $(grep -c '^=== message box$' "$dir/msgs")))
  tr -d '\r' <"$dir/out" | grep -aqE ': (corrupted code file|code file not found|not enough memory|cyclic import|wrong fingerprint|loader error)$| not found \(imported from [A-Za-z]+\)$' &&
    refused=1
  grep -q '^| Error 0[0-9]$' "$dir/msgs" && refused=1
  echo "$code $traps $refused"
}

# Baselines: the good files must run to their end.
for i in "${!modules[@]}"; do
  mkdir -p "$tmp/base$i" && cp -r "$tmp/good/." "$tmp/base$i/"
  read -r code traps refused < <(run "$tmp/base$i" "$i")
  [ "$code" = 0 ] && [ "$refused" = 0 ] || fail "the good ${modules[$i]} did not run: exit code $code"
  base[$i]=$traps
done

# One mutant: N INDEX CLASS WHAT... -> "N MODULE CLASS OUTCOME WHAT"
mutant() {
  local n=$1 index=$2 class=$3 what=$4 dir=$tmp/m$1 outcome
  mkdir -p "$dir" && cp -r "$tmp/good/." "$dir/" && cp "$tmp/mutants/$n.kmc" "$dir/${places[$index]}"
  read -r code traps refused < <(run "$dir" "$index")
  if [ "$code" = 124 ] || [ "$code" = 137 ]; then outcome=hung
  elif [ "$code" != 0 ] && [ "$code" != 1 ]; then outcome=crashed
  elif [ "$refused" = 1 ]; then outcome=refused
  elif [ "$traps" -gt "${base[$index]}" ]; then outcome=trapped
  elif [ "$code" = 1 ]; then outcome=ended
  else outcome=ran
  fi
  [ "$outcome" = crashed ] && what="$what (exit code $code)"
  rm -rf "$dir"
  echo "$n ${modules[$index]} $class $outcome $what"
}

mkdir -p "$tmp/mutants"
start=$SECONDS batch=$((parallel * 8)) first=0
: >"$tmp/results"
while :; do
  n=$batch
  [ -n "$count" ] && n=$((count - first < batch ? count - first : batch))
  [ "$n" -le 0 ] && break
  "$tool" "$tmp/mutants" "$seed" "$first" "$n" "${goods[@]}" >"$tmp/list" || fail "the mutants were not made"
  while read -r line; do
    set -- $line
    mutant "$1" "$2" "$3" "${*:4}" &
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
  done <"$tmp/list" >>"$tmp/results"
  wait
  first=$((first + n))
  [ -n "$seconds" ] && [ $((SECONDS - start)) -ge "$seconds" ] && break
done

echo "$first mutants of ${#modules[@]} modules in $((SECONDS - start)) s, seed $seed"
awk '{ c[$3 " " $4]++; t[$3]++ }
  END {
    for (cl in t) {
      printf "%-7s %5d:", cl, t[cl]
      n = split("refused trapped ended ran crashed hung", o, " ")
      for (i = 1; i <= n; i++) printf " %s %d", o[i], c[cl " " o[i]] + 0
      printf "\n"
    }
  }' "$tmp/results" | sort
awk '$4 == "crashed" || $4 == "hung"' "$tmp/results" | sort -n | while read -r n module class outcome what; do
  if [ "$class" = code ]; then echo "code mutant $n of $module $outcome: its machine code changed at $what"
  else echo "FAIL: loader mutant $n of $module $outcome: $what"; fi
done
! awk '$3 == "loader" && ($4 == "crashed" || $4 == "hung") { bad = 1 } END { exit !bad }' "$tmp/results" ||
  fail "a loader mutant crashed or hung the image"
