#!/bin/bash
# The example project (examples/counters) as a module author builds it:
# the SDK installed into a prefix of its own with cmake --install, the
# project copied outside the repository and built against that prefix with
# find_package(Veltrane) and veltrane_add_module, and its two modules loaded
# and run by the real image with /USE its build folder.
#   example_project.sh BUILD_DIR SOURCE_DIR WINE_RUN IMAGE
. "$(dirname "$0")/lib.sh"
build=$1 source=$2 wine_run=$3 image=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/sdk" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "cmake --install"; }
for f in bin/modgen bin/modlink bin/moddump include/veltrane/module.h include/veltrane/Kernel.h \
         lib/libvt_module_runtime.a share/veltrane/symbols/Kernel.kms lib/cmake/Veltrane/VeltraneConfig.cmake; do
  [ -e "$tmp/sdk/$f" ] || fail "the installed SDK lacks $f"
done
cp -r "$source/examples/counters" "$tmp/project"
cmake -S "$tmp/project" -B "$tmp/project/build" -DCMAKE_TOOLCHAIN_FILE="$tmp/sdk/lib/cmake/Veltrane/i686-mingw.cmake" \
  -DCMAKE_PREFIX_PATH="$tmp/sdk" >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log"; fail "configure"; }
cmake --build "$tmp/project/build" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "build"; }
for f in Count/Code/Base.kmc Count/Code/Extra.kmc symbols/CountBase.kms symbols/CountExtra.kms; do
  [ -f "$tmp/project/build/$f" ] || fail "the build made no $f"
done
grep -q '"file": ".*extra.c"' "$tmp/project/build/compile_commands.json" || fail "no compile command for extra.c"
grep -q -- '-Wextra' "$tmp/project/build/compile_commands.json" || fail "the project's own warning flags are not used"
"$tmp/sdk/bin/moddump" "$tmp/project/build/Count/Code/Extra.kmc" | grep -q CountBase || fail "moddump: Extra imports no CountBase"

dir=$tmp/project/build
out=$(printf 'CountExtra.Run\nCountBase.Run\nunload CountBase\n' |
  VELTRANE_MESSAGES=- "$wine_run" "$image" /USE "Z:${dir//\//\\}" 2>/dev/null | tr -d '\r')
expected='CountExtra: base n = 5
CountExtra: n = 6
CountExtra: adds = 3
CountBase: 42
CountBase: imported by 1 module (CountExtra), not unloaded'
[ "$out" = "$expected" ] || fail "the image says:"$'\n'"$out"$'\n'"expected:"$'\n'"$expected"
echo PASS
