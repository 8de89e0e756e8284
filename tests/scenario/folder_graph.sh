#!/bin/bash
# The folder graph's check (scripts/folder-graph.py) on small trees: a tree
# whose table and named pairs are true passes; an unnamed cycle, a named
# pair that does not use each other, a use the table leaves out and one it
# names wrongly each fail with a line that says which.
#   folder_graph.sh FOLDER_GRAPH
. "$(dirname "$0")/lib.sh"
graph=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# tree NAME USES_A USES_B PAIRS: kernel/a/ and kernel/b/ whose sources
# include the headers of the folders in USES_A and USES_B, a table saying
# a uses `b/` and b uses nothing, and PAIRS lines of named pairs.
tree() {
  local root=$tmp/$1
  mkdir -p "$root/kernel/a" "$root/kernel/b" "$root/docs"
  : >"$root/kernel/a/a.h"
  : >"$root/kernel/b/b.h"
  for u in $2; do echo "#include \"kernel/$u/$u.h\"" >>"$root/kernel/a/a.cpp"; done
  for u in $3; do echo "#include \"kernel/$u/$u.h\"" >>"$root/kernel/b/b.cpp"; done
  printf '| Path | What |\n|---|---|\n| `kernel/a/` | A; uses `b/` |\n| `kernel/b/` | B; uses no other kernel folder |\n\n### Folders that use each other\n\n%s\n' "$4" >"$root/docs/architecture.md"
  echo "$root"
}

# name|uses of a|uses of b|named pairs|exit code|a line the check prints|a text it does not print
while IFS='|' read -r name a b pairs want says never; do
  root=$(tree "$name" "$a" "$b" "$pairs")
  out=$("$graph" "$root" 2>&1)
  expect_exit "$want" $? "$name: $out"
  grep -qF -- "$says" <<<"$out" || fail "$name: no line '$says' in"$'\n'"$out"
  ! grep -qF -- "$never" <<<"$out" || fail "$name: '$never' in"$'\n'"$out"
  echo "$name: exit code $want, says '$says'"
done <<'EOF_'
true|b|||0|kernel/a/: kernel/b/|docs/architecture.md
unnamed_cycle|b|a||1|cycle not named in docs/architecture.md: kernel/a/ uses kernel/b/; kernel/b/ uses kernel/a/|named as using
named_cycle|b|a|- `kernel/a/` and `kernel/b/`: each needs the other|1|kernel/b/ uses kernel/a/, which its row does not say|cycle not named
stale_pair|b||- `kernel/a/` and `kernel/b/`: no more|1|kernel/a/ kernel/b/ are named as using each other, and do not|cycle not named
lone_name|b||- `kernel/a/`: alone|1|names fewer than two folders|cycle not named
use_named_wrongly||||1|kernel/a/ says it uses kernel/b/, which none of its sources includes|cycle not named
EOF_
