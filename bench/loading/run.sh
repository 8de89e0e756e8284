#!/bin/bash
# Runs the loading benchmark once: 100 and 1000 generated modules through
# the image, without and with line information, against as many DLLs
# through LoadLibrary, in one run; then the time of the shell's trap
# report with line information against without it (report_time.sh) and
# the cycles benchmark (cycles.sh).
#   bench/loading/run.sh [BUILD_DIR]
# The build makes Bm0000 and Bm0001 (importing Bm0000) and Dl0000.dll and
# Dl0001.dll, and Bm0000 and Bm0001 once more with line information; the
# copies up to 999 are Bm0001, Dl0001.dll and the Bm0001 with line
# information (named Bl0001 ...) with their own name and that of the one
# before written in (names of the same length).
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
  my ($m0, $m1, $d0, $d1, $l0, $l1) =
    map { slurp("$templates/$_") } qw(Bm0000.kmc Bm0001.kmc Dl0000.dll Dl0001.dll lines/Bm0000.kmc lines/Bm0001.kmc);
  spit("$code/Bm0000.kmc", $m0);
  spit("$dlls/Dl0000.dll", $d0);
  (my $l = $l0) =~ s/Bm0000\0/Bl0000\0/g == 2 or die "lines/Bm0000.kmc: not 2 names";
  spit("$code/Bl0000.kmc", $l);
  for my $i (1 .. 999) {
    my ($this, $before) = map { sprintf "%04d", $_ } $i, $i - 1;
    (my $m = $m1) =~ s/Bm000([01])\0/"Bm" . ($1 ? $this : $before) . "\0"/ge == 3 or die "Bm0001.kmc: not 3 names";
    (my $l = $l1) =~ s/Bm000([01])\0/"Bl" . ($1 ? $this : $before) . "\0"/ge == 3 or die "lines/Bm0001.kmc: not 3 names";
    spit(sprintf("$code/Bl%04d.kmc", $i), $l);
    (my $d = $d1) =~ s/Dl000([01])\.dll/"Dl" . ($1 ? $this : $before) . ".dll"/gie >= 2 or die "Dl0001.dll: not 2 names";
    spit(sprintf("$code/Bm%04d.kmc", $i), $m);
    spit(sprintf("$dlls/Dl%04d.dll", $i), $d);
  }' "$dir/templates" "$dir/Code" "$dir/dlls"
"$here/../image.sh" loading/LoadBench.exe "$build"
"$here/report_time.sh" "$build"
"$here/cycles.sh" "$build"
