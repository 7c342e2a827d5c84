#!/bin/sh
# Runs a program against a real gnome-keyring daemon on a private D-Bus session bus, with a
# throwaway home folder, so no test ever reads or writes the user's own keyring. The folder is
# removed afterwards; the bus and the daemon end with the program.
#
# usage: run_in_keyring_session.sh PROGRAM [ARGUMENT...]
set -eu

if [ "$#" -lt 1 ]; then
  echo "usage: $0 PROGRAM [ARGUMENT...]" >&2
  exit 2
fi

session_home=$(mktemp -d "${TMPDIR:-/tmp}/keyring-session.XXXXXX")
trap 'rm -rf "$session_home"' EXIT
trap 'exit 130' INT TERM
mkdir -m 700 "$session_home/runtime"

# Set before the bus starts, so the bus and every service it activates see only this folder.
export HOME="$session_home"
export XDG_DATA_HOME="$session_home/data"
export XDG_CONFIG_HOME="$session_home/config"
export XDG_CACHE_HOME="$session_home/cache"
export XDG_RUNTIME_DIR="$session_home/runtime"
export PRIVATE_KEYRING_HOME="$session_home"
# No display: an unlock prompt fails at once instead of waiting for someone to answer it.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# A fresh password for each session; the keyring file is encrypted with it.
keyring_password=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')

# The inner shell does not exec the program: the trap above still has to clean up after it.
dbus-run-session -- sh -eu -c '
  printf %s "$1" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  shift
  # The daemon forks; wait until it owns the service name, or a call made before that would
  # start a second, locked daemon through D-Bus activation.
  attempts=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true"; do
    attempts=$((attempts + 1))
    if [ "$attempts" -ge 100 ]; then
      echo "gnome-keyring-daemon did not take the secret service name" >&2
      exit 1
    fi
    sleep 0.05
  done
  "$@"
' keyring-session "$keyring_password" "$@"
