#!/usr/bin/env bash
# The desktop program with no window on a private Xvfb and D-Bus session: resident memory
# of its process tree idle and with ten idle stand-in agent sessions (ratio to idle), and
# the time from an agent's finish to the merge into the work branch against the merge
# pipeline alone on the same repository, measured in the same run.
# Usage: bench/agent_road.sh build/release [runs]
set -euo pipefail
build=$(realpath "${1:?the build folder}")
runs=${2:-3}
for program in bin/brindlemor bin/brindlemor-zor bin/bm-fake-agent bench/bench_agent_road; do
  [ -x "$build/$program" ] || { echo "missing $build/$program: build it first" >&2; exit 1; }
done
# The session's own services (the accessibility bus, dconf) keep their files in a private
# home that goes with the run; the program gets one of its own inside the run's folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home TMPDIR=$work
mkdir -p "$HOME"
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build/bench/bench_agent_road" "$build/bin" "$runs" 2> >(grep -v 'fd limit' >&2)
