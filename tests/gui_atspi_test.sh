#!/usr/bin/env bash
# The window through AT-SPI, as a screen reader reads it: tests/gui_atspi_test.py
# in a virtual X server (Xvfb) with a D-Bus session bus of its own, on which
# the accessibility bus (at-spi2-core) starts. Skipped (status 77) with the
# reason where one of those can't be had; scripts/setup installs them all.
#
#   gui_atspi_test.sh PELMORA PELMORA-SIM
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

skip() { echo "SKIP: $*"; exit 77; }

# Debian's own Python: pyatspi is its package (python3-pyatspi), which
# another Python on PATH wouldn't see.
python=/usr/bin/python3
[ -x "$python" ] || python="$(command -v python3 || true)"
[ -n "$python" ] || skip "no python3"
"$python" -c 'import pyatspi' 2>/dev/null || skip "pyatspi is missing (package python3-pyatspi)"
command -v xvfb-run >/dev/null || skip "xvfb-run is missing (package xvfb)"
command -v dbus-run-session >/dev/null || skip "dbus-run-session is missing (package dbus-daemon)"
command -v xdotool >/dev/null || skip "xdotool is missing (package xdotool)"
launcher=""
for f in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$f" ] && launcher="$f"
done
[ -n "$launcher" ] || skip "the accessibility bus is missing (package at-spi2-core)"

# A display and a session bus that can't start are the machine's lack.
xvfb-run -a -s "-screen 0 1024x768x24" true >/dev/null 2>&1 || skip "Xvfb can't start a display here"
dbus-run-session -- true >/dev/null 2>&1 || skip "dbus-run-session can't start a session bus here"

# The session's own services (the accessibility bus among them) start on
# demand inside dbus-run-session and end with it; the bus daemon's notes on
# them are left out.
xvfb-run -a -s "-screen 0 1024x768x24" \
  dbus-run-session -- "$python" "$here/gui_atspi_test.py" "$1" "$2" \
  2> >(grep -v -e 'Failed to set fd limit' -e 'Activating service' -e 'Successfully activated' \
    -e 'SpiRegistry daemon' >&2)
