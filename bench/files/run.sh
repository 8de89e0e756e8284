#!/bin/bash
# Runs the file benchmark once and prints its figures and ratios.
#   bench/files/run.sh [BUILD_DIR]
exec "$(dirname "$0")/../image.sh" files/FileBench.exe "$@"
