#!/usr/bin/env bash
# Without a display, the window and scripts/run say so in a line of their own
# and end with status 1, before anything starts (no Qt abort, nothing
# installed or built). Also for `pelmora --version`, which Qt would otherwise
# take as the window's arguments.
#
# Usage: gui_no_display_test.sh PELMORA SCRIPTS_RUN
set -u
failures=0
check() {
  local expected=$1 out status
  shift
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" 2>&1 </dev/null)
  status=$?
  if [[ $status != 1 || $out != "$expected"* ]]; then
    printf 'FAIL: %s\n  status %s, said: %s\n' "$*" "$status" "$out"
    ((failures++))
  fi
}
check "pelmora: no display to open the window on" "$1"
check "pelmora: no display to open the window on" "$1" --version
check "scripts/run: no display to open the window on" "$2"
((failures == 0)) || exit 1
echo "no display: said so, status 1"
