#!/usr/bin/env bash
# Runs a program inside a private D-Bus session (dbus-run-session) with a
# gnome-keyring daemon whose login keyring is created and unlocked with a
# test password, in a temporary home of its own: the user's keyrings are
# never touched.
#   bash tests/login/with_keyring.sh PROGRAM [ARG...]
# The program finds QUILLTEST_KEYRING=1 when the keyring answers, or the
# reason it does not in QUILLTEST_KEYRING_SKIP. Its exit status is the answer.
set -u

if [ -z "${QUILLTEST_IN_DBUS_SESSION:-}" ]; then
  if ! command -v dbus-run-session >/dev/null 2>&1; then
    export QUILLTEST_KEYRING_SKIP="dbus-run-session is not installed (Debian package dbus)"
    exec "$@"
  fi
  export QUILLTEST_IN_DBUS_SESSION=1
  # The session bus complains that it may not raise its file limit; harmless.
  exec dbus-run-session -- bash "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/quill-keyring.XXXXXX")
export HOME=$dir/home XDG_RUNTIME_DIR=$dir/run XDG_DATA_HOME=$dir/data \
  XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

if ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  export QUILLTEST_KEYRING_SKIP="gnome-keyring-daemon is not installed (Debian package gnome-keyring)"
elif vars=$(printf '%s' "quill-keyring-test" |
           gnome-keyring-daemon --unlock --components=secrets --daemonize 2>"$dir/keyring.log"); then
  # GNOME_KEYRING_CONTROL=... lines, when it prints any.
  while IFS= read -r line; do
    case $line in *=*) export "${line?}" ;; esac
  done <<<"$vars"
  # The daemon forks before it owns its bus name; on a busy machine the test
  # would otherwise find no service for a moment.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true' && break
    sleep 0.1
  done
  export QUILLTEST_KEYRING=1
else
  export QUILLTEST_KEYRING_SKIP="gnome-keyring-daemon did not start: $(head -c 300 "$dir/keyring.log")"
fi

# A GLib assertion inside libsecret (bad input reaching the service) ends
# the test instead of passing unseen.
export G_DEBUG=fatal-criticals
"$@"
status=$?
rm -rf "$dir"
exit "$status"
