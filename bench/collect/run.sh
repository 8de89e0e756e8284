#!/bin/bash
# Runs the collection benchmark once and prints its figures and ratios.
#   bench/collect/run.sh [BUILD_DIR]
exec "$(dirname "$0")/../image.sh" collect/CollectBench.exe "$@"
