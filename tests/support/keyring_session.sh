#!/bin/sh
# Run by dbus-run-session: a GNOME Keyring, unlocked, on this private session bus. The
# bus address goes to the file named by $1; everything lives until standard input closes.
set -eu
out=$1
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
fi
printf 'keyring-of-the-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
printf '%s\n' "$DBUS_SESSION_BUS_ADDRESS" >"$out.part"
mv "$out.part" "$out"
cat >/dev/null
