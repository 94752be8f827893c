#!/usr/bin/env bash
# Runs a desktop test as a user of its own, as a person at a desktop runs the client: run
# as root, it makes a user for the run with a home under /run, runs the command as that
# user (its display, session bus, keyring and client are then all that user's), copies the
# screenshots it took into SHOTS, and removes the user and the home, also when the test
# fails. Run as another user, or with a checkout the new user cannot reach, it runs the
# command as it is.
# Usage: as_test_user.sh SHOTS COMMAND [ARGS…]
set -euo pipefail
shots="$1"
shift

if [[ $(id -u) -ne 0 ]]; then
  exec env KORVESSA_TEST_SHOTS="$shots" "$@"
fi

user="kvpn-prompts-$$"
home="$(mktemp -d /run/korvessa-test-user.XXXXXX)"
cleanup() {
  # The test ends its own processes; a user with none left goes at once.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    userdel "$user" 2>/dev/null && break
    sleep 0.5
  done
  rm -rf "$home"
}
trap cleanup EXIT
useradd --no-create-home --home-dir "$home/home" --shell /usr/sbin/nologin --user-group "$user"
mkdir -p "$home/home/run" "$home/home/shots"
chmod 755 "$home"
chmod 700 "$home/home" "$home/home/run"
chown -R "$user:$user" "$home/home"

status=0
program="${*: -1}"
if [[ $program == /* ]] && ! runuser -u "$user" -- test -x "$program"; then
  echo "as_test_user: $program is closed to $user; it runs as $(id -un)" >&2
  env KORVESSA_TEST_SHOTS="$shots" "$@" || status=$?
  exit "$status"
fi

cd "$home/home"
runuser -u "$user" -- env HOME="$home/home" XDG_DATA_HOME="$home/home/data" XDG_CONFIG_HOME="$home/home/config" \
  XDG_RUNTIME_DIR="$home/home/run" TMPDIR="$home/home" KORVESSA_TEST_SHOTS="$home/home/shots" "$@" || status=$?
mkdir -p "$shots"
cp "$home"/home/shots/*.png "$shots"/ 2>/dev/null || true
exit "$status"
