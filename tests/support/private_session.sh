# Sourced first by the window tests: runs the calling script again (with "--inside" and
# its first argument) under a private home, Xvfb and D-Bus session and exits with its
# status; in that second run it does nothing.
if [ "${1:-}" != "--inside" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export HOME=$work/home BRINDLEMOR_HOME=$work/home/.brindlemor BM_WORK=$work
  mkdir -p "$HOME"
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inside "$1" 2> >(grep -v 'fd limit' >&2)
  exit $?
fi
