#!/bin/bash
# Runs one fuzzer for a while on its corpus in the build tree, seeded with
# the build's own code files, objects and archives.
#   tests/fuzz/run.sh BUILD_DIR object|code_file|loader SECONDS
# A crash leaves its input in BUILD_DIR/fuzz/artifacts/ and fails the run;
# such an input belongs in the table of damaged inputs of its tests, and in
# tests/fuzz/regressions/NAME/.
set -euo pipefail
build=$(cd "$1" && pwd)
name=$2
seconds=$3

corpus=$build/fuzz/corpus/$name
artifacts=$build/fuzz/artifacts
mkdir -p "$corpus" "$artifacts"
case $name in
  object) seeds=("$build"/fuzz/seed*.o "$build/target/libvt_module_runtime.a") ;;
  code_file|loader) seeds=("$build"/target/Code/*.kmc) ;;
  *) echo "run.sh: no fuzzer $name" >&2; exit 2 ;;
esac
# Inputs that once found a fault (tests/fuzz/regressions/NAME/) run first, each time.
regressions=$(cd "$(dirname "$0")" && pwd)/regressions/$name
[ -d "$regressions" ] && seeds+=("$regressions"/*)
for s in "${seeds[@]}"; do cp "$s" "$corpus/seed-$(basename "$s")"; done

exec "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$artifacts/$name-" -print_final_stats=1 "$corpus"
