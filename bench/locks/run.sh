#!/bin/bash
# Runs the lock benchmark once and prints its figures and ratios.
#   bench/locks/run.sh [BUILD_DIR]
exec "$(dirname "$0")/../image.sh" locks/LockBench.exe "$@"
