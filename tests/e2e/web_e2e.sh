#!/usr/bin/env bash
# Runs the front end's browser tests against the real commands: the test host
# serves the embedded page over the loopback transport, Playwright drives
# Debian's Chromium.
set -euo pipefail
host=$1
web=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home BRINDLEMOR_HOME=$work/home/.brindlemor
mkdir -p "$HOME"
export BM_TEST_HOST=$host
# Phones and webhooks are answered on the loopback only.
export BRINDLEMOR_PHONE_LISTEN=127.0.0.1:0
# Nor is the maker's relay ever polled.
export BRINDLEMOR_RELAY=off
# A test that wants the desktop choosers gives its host a display of its own.
unset DISPLAY WAYLAND_DISPLAY
cd "$web"
# The files to run (all of them when none is named).
exec node --test "${@:-e2e/}"
