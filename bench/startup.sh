#!/usr/bin/env bash
# Cold start of the desktop program to the page's first paint, and its resident memory
# once idle, under a private Xvfb and D-Bus session. The floor is the same X server's
# first non-blank frame of a bare X window (`xmessage`), measured the same way.
# Usage: bench/startup.sh build/release/bin/brindlemor [runs]
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  app=$(realpath "${1:?the brindlemor program}")
  runs=${2:-5}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export HOME=$work/home BRINDLEMOR_HOME=$work/home/.brindlemor BM_WORK=$work
  mkdir -p "$HOME"
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inside "$app" "$runs" 2> >(grep -v 'fd limit' >&2)
  exit $?
fi

app=$2
runs=$3
shot=$BM_WORK/shot.png
now_ms() { date +%s%3N; }

# Milliseconds until the screen shows more than `least` colours.
first_paint() {
  local start=$1 pid=$2 least=$3
  for _ in $(seq 1 400); do
    kill -0 "$pid" 2>/dev/null || { echo "ended early" >&2; return 1; }
    import -window root "$shot" 2>/dev/null || continue
    [ "$(convert "$shot" -format '%k' info:)" -gt "$least" ] && { echo $(($(now_ms) - start)); return 0; }
    sleep 0.05
  done
  echo "never painted" >&2
  return 1
}

# Resident kilobytes of a process and all its descendants.
tree_rss() {
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" || true); do
    total=$((total + $(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

paints=() floors=() rss=()
for run in $(seq 1 "$runs"); do
  rm -rf "$BRINDLEMOR_HOME"
  start=$(now_ms)
  "$app" >/dev/null 2>&1 &
  pid=$!
  # The page paints its title in a bright colour on a dark ground.
  paints+=("$(first_paint "$start" "$pid" 8)")
  sleep 5
  rss+=("$(tree_rss "$pid")")
  kill -TERM "$pid"
  wait "$pid" || true

  start=$(now_ms)
  xmessage -geometry 1280x800+0+0 -bg white -fg black "floor $run" >/dev/null 2>&1 &
  floor=$!
  floors+=("$(first_paint "$start" "$floor" 1)")
  kill "$floor"
  wait "$floor" 2>/dev/null || true
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
p=$(median "${paints[@]}")
f=$(median "${floors[@]}")
r=$(median "${rss[@]}")
echo "cold start to first paint: ${p} ms (median of $runs)"
echo "bare X window to first paint: ${f} ms (the floor)"
awk -v p="$p" -v f="$f" 'BEGIN { if (f > 0) printf "ratio to the floor: %.1fx\n", p / f }'
echo "resident memory once idle (process tree): $((r / 1024)) MiB"
