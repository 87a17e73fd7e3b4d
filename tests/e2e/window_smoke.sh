#!/usr/bin/env bash
# Opens the desktop program under a private Xvfb and D-Bus session, takes a
# screenshot, checks the embedded page rendered (not a blank window), then ends
# the program with SIGTERM and expects a clean exit.
set -euo pipefail

source "$(dirname "$0")/../support/private_session.sh"

app=$2
shot=$BM_WORK/shot.png
BM_WEBVIEW_CONSOLE=1 "$app" &
pid=$!
colors=0
# The page paints its title in a bright colour on a dark ground; wait until the
# screen shows more than a handful of colours.
for _ in $(seq 1 60); do
  sleep 0.5
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "brindlemor ended early"
    wait "$pid" || true
    exit 1
  fi
  import -window root "$shot" 2>/dev/null || continue
  colors=$(convert "$shot" -format '%k' info:)
  [ "$colors" -gt 8 ] && break
done
[ -n "${BM_SCREENSHOT_OUT:-}" ] && cp "$shot" "$BM_SCREENSHOT_OUT"
echo "distinct colours on screen: $colors"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$colors" -gt 8 ] || { echo "the window stayed blank"; exit 1; }
[ "$status" -eq 0 ] || { echo "brindlemor exited with $status after SIGTERM"; exit 1; }
