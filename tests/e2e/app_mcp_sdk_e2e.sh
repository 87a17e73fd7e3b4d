#!/usr/bin/env bash
# Drives `brindlemor-zor app-mcp` with the official MCP TypeScript SDK client against a real
# GTK program on the real accessibility bus, all on a private D-Bus session and Xvfb.
set -euo pipefail
export BM_ZOR=$1 BM_TEST_PACKAGES=$2
if [ "${3:-}" != "--inside" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export HOME=$work/home BRINDLEMOR_HOME=$work/home/.brindlemor XDG_RUNTIME_DIR=$work/run
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$1" "$2" --inside 2> >(grep -v 'fd limit' >&2)
  exit $?
fi
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
trap 'kill $launcher 2>/dev/null || true' EXIT
node --test "$(dirname "$0")/app_mcp_sdk.test.mjs"
