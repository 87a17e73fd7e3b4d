#!/usr/bin/env bash
# A first window under a private Xvfb and D-Bus session, started with a template
# link; a second launch then hands it another link through the spool folder. The
# first routes its held link once it gives up waiting for the page (30 s), and then
# takes the second launch's link at once.
set -euo pipefail

source "$(dirname "$0")/../../tests/support/private_session.sh"

app=$2
log=$BRINDLEMOR_HOME/logs/brindlemor.log
"$app" "brindlemor://template/first?code=1" &
pid=$!
# The window's crash guard runs in a process group of its own: ended with the window, it
# would otherwise start the window again once this run's home and display are gone.
end_guard() {
  local guard
  for guard in $(pgrep -f -- "--crash-guard $pid( |\$)" || true); do kill -KILL "$guard" 2>/dev/null || true; done
}
trap 'end_guard; kill -TERM "$pid" 2>/dev/null || true' EXIT

wait_for() {  # text, seconds
  for _ in $(seq 1 $(($2 * 10))); do
    grep -qF "$1" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || { echo "the first window ended early"; cat "$log"; exit 1; }
    sleep 0.1
  done
  echo "never logged: $1"
  cat "$log"
  exit 1
}

wait_for "held until the window listens for links" 20
[ "$(cat "$BRINDLEMOR_HOME/instance.lock")" = "$pid" ] || { echo "the lock does not name the first window"; exit 1; }
wait_for "routing brindlemor://template/first as Template" 45
wait_for "template link sent to the window" 5

status=0
"$app" "brindlemor://template/second" "https://example.com/ignored" || status=$?
[ "$status" -eq 0 ] || { echo "the second launch ended with $status"; exit 1; }
grep -qF "desktop app already running (pid $pid); leaving that window in front" "$log" || { cat "$log"; exit 1; }
# The second launch opened nothing of its own, and the first still owns the folder.
[ "$(grep -cF "desktop app starting" "$log")" -eq 1 ] || { echo "the second launch started a window"; cat "$log"; exit 1; }
[ "$(cat "$BRINDLEMOR_HOME/instance.lock")" = "$pid" ] || { echo "the second launch took the lock"; exit 1; }
wait_for "took brindlemor://template/second from a second launch" 5
wait_for "second launch: 1 of 1 link(s) taken by the open app" 5

end_guard
kill -TERM "$pid"
wait "$pid" || { echo "the first window did not end cleanly"; exit 1; }
trap - EXIT
echo "second launch handed over"
