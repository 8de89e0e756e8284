#!/bin/bash
# Runs the task benchmark once and prints its figures and ratios.
#   bench/tasks/run.sh [BUILD_DIR]
exec "$(dirname "$0")/../image.sh" tasks/TaskBench.exe "$@"
