#!/bin/bash
# Starts the boot image and says how it ended.
#   scripts/run-image.sh BUILD_DIR
build_dir=$(cd "$1" && pwd)
"$(dirname "$0")/wine-run.sh" "$build_dir/target/boot/Veltrane.exe"
echo "Veltrane.exe ended with exit code $?"
