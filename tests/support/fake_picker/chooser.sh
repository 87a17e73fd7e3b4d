#!/bin/sh
# Stand-in for the desktop file choosers (zenity, kdialog): linked under either name.
# Appends its name and arguments, one per line, to $BM_FAKE_PICKER_LOG, prints
# $BM_FAKE_PICKER_CHOICE and exits with $BM_FAKE_<NAME>_EXIT (default 0).
name=${0##*/}
if [ -n "$BM_FAKE_PICKER_LOG" ]; then
  { echo "$name"; for arg in "$@"; do echo "$arg"; done; echo "--"; } >> "$BM_FAKE_PICKER_LOG"
fi
case "$name" in
  zenity) code=${BM_FAKE_ZENITY_EXIT:-0} ;;
  kdialog) code=${BM_FAKE_KDIALOG_EXIT:-0} ;;
  *) code=0 ;;
esac
if [ "$code" = 0 ] && [ -n "$BM_FAKE_PICKER_CHOICE" ]; then printf '%s\n' "$BM_FAKE_PICKER_CHOICE"; fi
exit "$code"
