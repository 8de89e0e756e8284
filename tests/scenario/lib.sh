# Helpers of the scenario tests.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

expect_exit() {  # expected actual what
  [ "$1" = "$2" ] || fail "$3: exit code $2, expected $1"
}
