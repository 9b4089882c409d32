#!/usr/bin/env bash
# The Windows installer clicked through as a user would, on a virtual display
# under Wine: keys and clicks with xdotool, the pages read back with
# pelmora-window-text. scripts/package-test runs it under xvfb-run, in the
# prefix where its silent install ran before:
#
#   installer_scenarios.sh SETUP VERSION WINDOW-TEXT-EXE
#
# 1. a first install with the PATH option, ending on "Run pelmora";
# 2. setup again while that pelmora runs: asked to close it, nothing touched;
# 3. setup again, then cancelled on the licence page: the installed copy
#    stays as it was;
# 4. setup again through to the end: the earlier version is replaced, the
#    PATH choice kept, the folder on PATH once;
# 5. the uninstaller while pelmora runs: asked to close it, nothing touched;
#    then with pelmora closed: everything gone, the user's PATH as it was.
set -euo pipefail
setup="$1" version="$2" text_exe="$3"
root="$(cd "$(dirname "$0")/../.." && pwd)"
wine="${PELMORA_WINE:-$(command -v wine64 || command -v /usr/lib/wine/wine64 || command -v wine)}"
drive="$WINEPREFIX/drive_c"
folder="$drive/Program Files/pelmora"
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/pelmora"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\pelmora'
title="pelmora $version Setup"
export WINEDEBUG=-all

fail() {
  echo "installer scenarios: $*" >&2
  exit 1
}
reg_query() { "$wine" reg query "$@" </dev/null 2>/dev/null | tr -d '\r'; }

# shown TITLE: what the windows of that title show, one control a line.
shown() { "$wine" "$text_exe" "$1" </dev/null 2>/dev/null | tr -d '\r'; }
# wait_for TITLE TEXT: until a window of that title shows a control with
# TEXT (15 s at most).
wait_for() {
  for _ in $(seq 60); do
    shown "$1" | grep -qF -- "$2" && return 0
    sleep 0.25
  done
  fail "no \"$2\" in \"$1\"; it shows: $(shown "$1")"
}
# close_pelmora: a click into the window and Alt+F4, again if a first one
# went to the window that had the focus before; then until its process has
# ended (its window goes a moment before it does, while it holds the mutex).
close_pelmora() {
  local id
  for _ in $(seq 5); do
    id=$(xdotool search --onlyvisible --name '^pelmora$' | tail -1)
    [ -n "$id" ] || break
    xdotool mousemove --window "$id" 3 3 click 1
    xdotool key alt+F4
    for _ in $(seq 20); do
      shown pelmora >/dev/null || break 2
      sleep 0.1
    done
  done
  wait_gone pelmora
  for _ in $(seq 50); do
    pgrep -f 'Program Files.pelmora.pelmora\.exe' >/dev/null || return 0
    sleep 0.1
  done
  fail "pelmora.exe did not end"
}
wait_gone() {
  for _ in $(seq 60); do
    shown "$1" >/dev/null || return 0
    sleep 0.25
  done
  fail "\"$1\" is still shown"
}
# press TITLE KEYS...: types the keys into that window, focused first; one
# that doesn't take the focus (behind another program's box) is clicked at
# its corner, as a person brings a window to the front. A click on a wizard
# page would take the focus from its default button.
press() {
  local window="$1"; shift
  local id
  id=$(xdotool search --onlyvisible --name "^$window *\$" | tail -1)
  [ -n "$id" ] || fail "no window \"$window\" to type into"
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  if [ "$(xdotool getwindowfocus 2>/dev/null)" != "$id" ]; then
    xdotool mousemove --window "$id" 3 3 click 1
  fi
  xdotool key --delay 50 "$@"
}
# start PROGRAM ARGS...: in the background, its exit status left in $work/status.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start() {
  rm -f "$work/status"
  (
    code=0
    "$wine" "$@" </dev/null >/dev/null 2>&1 || code=$?
    echo $code >"$work/status"
  ) &
}
status() {
  for _ in $(seq 100); do
    [ -s "$work/status" ] && { cat "$work/status"; return; }
    sleep 0.1
  done
  fail "the program did not end"
}

# The user's PATH before: one expandable entry, which must come through.
"$wine" reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d 'C:\tools;%USERPROFILE%\bin' /f \
  </dev/null >/dev/null 2>&1
before_path="    Path    REG_EXPAND_SZ    C:\\tools;%USERPROFILE%\\bin"
user_path() { reg_query 'HKCU\Environment' /v Path | grep '^ *Path '; }

# What an install leaves: the files, the Start menu, the uninstall entry with
# its values' types, nothing where the project has no address or site.
installed() {
  for file in pelmora.exe pelmora-cli.exe README.txt LICENSE.txt Uninstall.exe; do
    [ -f "$folder/$file" ] || fail "$1: no $file in Program Files\\pelmora"
  done
  [ -f "$menu/pelmora.lnk" ] || fail "$1: no Start menu entry"
  local entry
  entry=$(reg_query "$key") || fail "$1: no uninstall entry"
  for value in "DisplayName REG_SZ pelmora" "DisplayVersion REG_SZ $version" \
               "NoModify REG_DWORD 0x1" "NoRepair REG_DWORD 0x1" "EstimatedSize REG_DWORD" \
               "UninstallString REG_SZ \"C:\\Program Files\\pelmora\\Uninstall.exe\""; do
    grep -qE "^ *$(sed 's/[][\\.*^$"]/\\&/g; s/ /  */g' <<<"$value")" <<<"$entry" ||
      fail "$1: the uninstall entry has no $value: $entry"
  done
  ! grep -qE '^ *(Contact|URLInfoAbout|HelpLink) ' <<<"$entry" || fail "$1: a placeholder in $entry"
  ! grep -q example <<<"$entry" || fail "$1: a placeholder in $entry"
}
# A snapshot of what is installed, to show that nothing was touched.
snapshot() {
  (cd "$folder" && ls -l --time-style=full-iso) 2>/dev/null
  ls "$menu" 2>/dev/null
  reg_query "$key"
  user_path
}

echo "-- 1. first install, with the PATH option, ending on Run pelmora"
start "$setup"
wait_for "$title" "Welcome to pelmora $version Setup"
press "$title" Return
wait_for "$title" "License Agreement"
# The line under the pages (the welcome page has none) is ours.
shown "$title" | grep -qx "pelmora $version *" || fail "the branding line is not ours: $(shown "$title")"
press "$title" Return
wait_for "$title" "Choose Install Location"
press "$title" Return
wait_for "$title" "[ ] &Add pelmora's folder to my PATH"
press "$title" alt+a
wait_for "$title" "[x] &Add pelmora's folder to my PATH"
press "$title" Return
wait_for "$title" "Choose Start Menu Folder"
press "$title" Return
wait_for "$title" "Completing pelmora $version Setup"
wait_for "$title" "[x] &Run pelmora"
press "$title" Return
wait_for pelmora "Data Transfer (TX->PC)"
[ "$(status)" = 0 ] || fail "1: setup ended with $(cat "$work/status")"
installed 1
[ "$(user_path)" = "$before_path;C:\\Program Files\\pelmora" ] || fail "1: PATH is $(user_path)"
reg_query "$key" /v PathAdded | grep -qE 'PathAdded +REG_DWORD +0x1' || fail "1: no PathAdded"
# From any folder, in a new command prompt.
out=$("$wine" cmd /c 'cd /d C:\ && pelmora-cli --version' </dev/null 2>/dev/null | tr -d '\r')
grep -qx "pelmora-cli $version" <<<"$out" || fail "1: pelmora-cli from C:\\: $out"

echo "-- 2. setup again while pelmora runs"
before=$(snapshot)
start "$setup"
wait_for "$title" "pelmora is running."
[ "$(snapshot)" = "$before" ] || fail "2: something changed before pelmora was closed"
press "$title" Escape
[ "$(status)" = 2 ] || fail "2: setup ended with $(cat "$work/status") on Cancel"
[ "$(snapshot)" = "$before" ] || fail "2: something changed after Cancel"

echo "-- 3. with pelmora closed, setup again, cancelled on the licence page"
close_pelmora
start "$setup"
wait_for "$title" "Welcome to pelmora $version Setup"
press "$title" Return
wait_for "$title" "License Agreement"
press "$title" Escape
wait_for "$title" "Are you sure you want to quit pelmora $version Setup?"
press "$title" Return
status >/dev/null
[ "$(snapshot)" = "$before" ] || fail "3: cancelling changed what was installed"
installed 3

echo "-- 4. setup again through to the end: the earlier copy replaced"
start "$setup"
wait_for "$title" "Welcome to pelmora $version Setup"
press "$title" Return
wait_for "$title" "License Agreement"
press "$title" Return
wait_for "$title" "Choose Install Location"
press "$title" Return
# The earlier choice is kept.
wait_for "$title" "[x] &Add pelmora's folder to my PATH"
press "$title" Return
wait_for "$title" "Choose Start Menu Folder"
press "$title" Return
wait_for "$title" "Completing pelmora $version Setup"
press "$title" alt+r
wait_for "$title" "[ ] &Run pelmora"
press "$title" Return
[ "$(status)" = 0 ] || fail "4: setup ended with $(cat "$work/status")"
shown pelmora >/dev/null && fail "4: pelmora started without being asked"
installed 4
[ "$(user_path)" = "$before_path;C:\\Program Files\\pelmora" ] || fail "4: PATH is $(user_path)"

echo "-- 5. the uninstaller while pelmora runs, then with it closed"
uninstall_title="pelmora $version Uninstall"
start "$folder/pelmora.exe"
wait_for pelmora "Data Transfer (TX->PC)"
before=$(snapshot)
"$wine" "$folder/Uninstall.exe" </dev/null >/dev/null 2>&1 &
wait_for "$uninstall_title" "pelmora is running."
press "$uninstall_title" Escape
wait_gone "$uninstall_title"
[ "$(snapshot)" = "$before" ] || fail "5: the uninstaller changed something while pelmora ran"
close_pelmora
"$wine" "$folder/Uninstall.exe" </dev/null >/dev/null 2>&1 &
wait_for "$uninstall_title" "Remove pelmora $version from your computer."
press "$uninstall_title" Return
wait_for "$uninstall_title" "Uninstallation Complete"
press "$uninstall_title" Return
wait_gone "$uninstall_title"
for _ in $(seq 50); do
  [ -e "$folder" ] || [ -e "$menu" ] || break
  sleep 0.1
done
[ ! -e "$folder" ] || fail "5: left behind: $(ls -A "$folder")"
[ ! -e "$menu" ] || fail "5: left behind: the Start menu folder"
! reg_query "$key" >/dev/null || fail "5: the uninstall entry is left"
[ "$(user_path)" = "$before_path" ] || fail "5: PATH is $(user_path)"
echo "installer scenarios: all passed"
