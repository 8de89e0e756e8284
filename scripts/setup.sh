#!/bin/bash
# Installs what the build and the tests need, when it is missing, and
# prepares the Wine prefix of a build tree. Safe to run again.
#   scripts/setup.sh [BUILD_DIR]
set -euo pipefail

build_dir=${1:-build}
packages=(cmake make g++ googletest libgtest-dev
          g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
          wine wine32:i386 xvfb xauth
          python3 x11-apps xdotool
          gcc-multilib libgc-dev:i386
          clang libclang-rt-14-dev)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then $sudo dpkg --add-architecture i386; fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A 32-bit prefix of our own, made once per build tree. Without the
# overrides Wine offers to download components and waits for an answer.
mkdir -p "$build_dir"
export WINEPREFIX
WINEPREFIX=$(cd "$build_dir" && pwd)/wineprefix
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "setup: making the Wine prefix $WINEPREFIX"
  WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# No debugger on a crash: it would keep the crashed process, and the pipe
# its output goes to, alive (on a display, behind a dialog nobody sees).
# With an empty command line none is started and the process ends with the
# exception's code.
aedebug='Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
debugger_off() {
  key="[${aedebug//\\/\\\\}]" awk '
    /^\[/ { inside = index($0, ENVIRON["key"]) == 1 }
    inside && $0 == "\"Debugger\"=\"\"" { found = 1 }
    END { exit !found }' "$WINEPREFIX/system.reg"
}
if ! debugger_off; then
  echo "setup: switching the crash debugger off in $WINEPREFIX"
  WINEARCH=win32 WINEDEBUG=-all wine reg add "HKLM\\$aedebug" /v Debugger /t REG_SZ /d "" /f >/dev/null 2>&1
  wineserver -w
fi
