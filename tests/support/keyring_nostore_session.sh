#!/bin/sh
# Run by dbus-run-session: a GNOME Keyring with no keyring at all (no login collection),
# so it answers searches but cannot store an item. The bus address goes to the file named
# by $1; everything lives until standard input closes.
set -eu
out=$1
XDG_DATA_HOME=$(dirname "$out")/keyring-data
export XDG_DATA_HOME
mkdir -p "$XDG_DATA_HOME"
gnome-keyring-daemon --components=secrets </dev/null >/dev/null
gdbus wait --session --timeout 20 org.freedesktop.secrets
printf '%s\n' "$DBUS_SESSION_BUS_ADDRESS" >"$out.part"
mv "$out.part" "$out"
cat >/dev/null
