#!/bin/sh
# Run by dbus-run-session: the accessibility bus and its registry on this private session
# bus, for the display in $DISPLAY. The session bus address goes to the file named by $1;
# everything lives until standard input closes.
set -eu
out=$1
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
fi
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
# The address is ready once the launcher answers on the session bus.
i=0
while ! gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress >/dev/null 2>&1; do
  i=$((i + 1))
  [ "$i" -lt 200 ] || exit 1
  sleep 0.05
done
printf '%s\n%s\n' "$DBUS_SESSION_BUS_ADDRESS" "$XDG_RUNTIME_DIR" >"$out.part"
mv "$out.part" "$out"
cat >/dev/null
kill "$launcher" 2>/dev/null || true
