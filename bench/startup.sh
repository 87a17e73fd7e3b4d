#!/usr/bin/env bash
# Cold start of the desktop program to the page's first paint, and its memory once idle
# (proportional set size of its whole process tree, WebKit's processes included), under
# a private Xvfb and D-Bus session. Measured in the same run, the same way:
#   - the baseline: a minimal WebKitGTK 4.1 window showing a one-line page
#     (bench_minimal_webview, built beside the benchmarks);
#   - the floor: the X server's first non-blank frame of a bare X window (`xmessage`).
# Usage: bench/startup.sh build/release/bin/brindlemor [runs]
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  app=$(realpath "${1:?the brindlemor program}")
  runs=${2:-5}
  minimal=$(realpath "$(dirname "$app")/../bench/bench_minimal_webview")
  [ -x "$minimal" ] || { echo "no $minimal: build the bench_minimal_webview target" >&2; exit 2; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export HOME=$work/home BRINDLEMOR_HOME=$work/home/.brindlemor BM_WORK=$work
  mkdir -p "$HOME"
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inside "$app" "$runs" "$minimal" \
    2> >(grep -v 'fd limit' >&2)
  exit $?
fi

app=$2
runs=$3
minimal=$4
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

# A process and all its descendants.
tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree "$child"; done
}

# Proportional set size in kilobytes of a process tree: shared pages count once in all.
tree_pss() {
  local total=0 pid
  for pid in $(tree "$1"); do
    total=$((total + $(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# Starts a window program, gives its first paint and, once idle, its tree's PSS.
measure() {
  local start pid paint pss
  start=$(now_ms)
  setsid "$@" >/dev/null 2>&1 &
  pid=$!
  # Both pages paint a bright line on a dark ground.
  paint=$(first_paint "$start" "$pid" 8)
  sleep 5
  pss=$(tree_pss "$pid")
  kill -TERM -- -"$pid" 2>/dev/null || kill -TERM "$pid"
  wait "$pid" || true
  echo "$paint $pss"
}

paints=() pss=() base_paints=() base_pss=() floors=()
for run in $(seq 1 "$runs"); do
  rm -rf "$BRINDLEMOR_HOME"
  read -r p m < <(measure "$app")
  paints+=("$p") pss+=("$m")
  read -r p m < <(measure "$minimal")
  base_paints+=("$p") base_pss+=("$m")

  start=$(now_ms)
  xmessage -geometry 1280x800+0+0 -bg white -fg black "floor $run" >/dev/null 2>&1 &
  floor=$!
  floors+=("$(first_paint "$start" "$floor" 1)")
  kill "$floor"
  wait "$floor" 2>/dev/null || true
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
p=$(median "${paints[@]}")
bp=$(median "${base_paints[@]}")
f=$(median "${floors[@]}")
m=$(median "${pss[@]}")
bm=$(median "${base_pss[@]}")
echo "cold start to first paint: ${p} ms (median of $runs)"
echo "minimal WebKitGTK window to first paint: ${bp} ms (the baseline)"
echo "bare X window to first paint: ${f} ms (the floor)"
awk -v p="$p" -v b="$bp" -v f="$f" 'BEGIN {
  if (b > 0) printf "first paint, ratio to the minimal window: %.2fx\n", p / b
  if (f > 0) printf "first paint, ratio to the floor: %.1fx\n", p / f }'
echo "memory once idle (PSS of the process tree): $((m / 1024)) MiB; minimal window: $((bm / 1024)) MiB"
awk -v m="$m" -v b="$bm" 'BEGIN { if (b > 0) printf "memory, ratio to the minimal window: %.2fx\n", m / b }'
