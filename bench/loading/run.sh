#!/bin/bash
# Runs the loading benchmark once: 100 and 1000 generated modules through
# the image against as many DLLs through LoadLibrary, in one run; then the
# cycles benchmark (cycles.sh).
#   bench/loading/run.sh [BUILD_DIR]
# The build makes Bm0000 and Bm0001 (importing Bm0000) and Dl0000.dll and
# Dl0001.dll; the copies up to 999 are Bm0001 and Dl0001.dll with their own
# name and that of the one before written in (names of the same length).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
make -C "$root" BUILD="$build" build >/dev/null
dir=$build/target/bench/loading
rm -rf "$dir/Code" "$dir/dlls"
mkdir -p "$dir/Code" "$dir/dlls"
cp "$build/target/tests/image/Code/Init.kmc" "$dir/Code/"
perl -e '
  my ($templates, $code, $dlls) = @ARGV;
  sub slurp { local $/; open(my $f, "<:raw", $_[0]) or die "$_[0]: $!"; <$f> }
  sub spit { open(my $f, ">:raw", $_[0]) or die "$_[0]: $!"; print $f $_[1] }
  my ($m0, $m1, $d0, $d1) = map { slurp("$templates/$_") } qw(Bm0000.kmc Bm0001.kmc Dl0000.dll Dl0001.dll);
  spit("$code/Bm0000.kmc", $m0);
  spit("$dlls/Dl0000.dll", $d0);
  for my $i (1 .. 999) {
    my ($this, $before) = map { sprintf "%04d", $_ } $i, $i - 1;
    (my $m = $m1) =~ s/Bm000([01])\0/"Bm" . ($1 ? $this : $before) . "\0"/ge == 3 or die "Bm0001.kmc: not 3 names";
    (my $d = $d1) =~ s/Dl000([01])\.dll/"Dl" . ($1 ? $this : $before) . ".dll"/gie >= 2 or die "Dl0001.dll: not 2 names";
    spit(sprintf("$code/Bm%04d.kmc", $i), $m);
    spit(sprintf("$dlls/Dl%04d.dll", $i), $d);
  }' "$dir/templates" "$dir/Code" "$dir/dlls"
"$here/../image.sh" loading/LoadBench.exe "$build"
"$here/cycles.sh" "$build"
