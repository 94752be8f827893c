#!/usr/bin/env bash
# scripts/run as a user meets it: started from a terminal, ended with Ctrl-C (SIGINT to
# the terminal's foreground process group). Everything it started ends, the client closes
# itself while its display is still there, and nothing after the Ctrl-C alarms the user:
# no "The X11 connection broke", no warning, no error, no message from the shell.
set -uo pipefail
root="$1"  # the repository
build="$2" # its build folder, already built
work="$(mktemp -d /tmp/korvessa-quiet-exit-XXXXXX)"
trap 'rm -rf "$work"' EXIT

port=18780
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done

unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export KORVESSA_BUILD_DIR="$build" KORVESSA_DEVBACKEND_PORT="$port" KORVESSA_SCREENSHOT="$work/shot.png"
# Each line says what kind it is, so that a warning cannot pass for a debug line.
export QT_MESSAGE_PATTERN='%{type} %{category}: %{message}'
# As from a terminal: a process group of its own, SIGINT not ignored (a command started
# with & from a script would ignore it).
env --default-signal=INT setsid bash -c 'exec "$0/scripts/run"' "$root" >"$work/log" 2>&1 </dev/null &
group=$!

fail() {
  echo "quiet_exit: $*"
  echo "----- what scripts/run printed -----"
  cat "$work/log"
  kill -KILL -- -"$group" 2>/dev/null
  exit 1
}

for _ in $(seq 1200); do
  grep -q "korvessa.startup: window shown and focused" "$work/log" && break
  kill -0 "$group" 2>/dev/null || fail "scripts/run ended before the window was shown"
  sleep 0.1
done
grep -q "korvessa.startup: window shown and focused" "$work/log" || fail "the window was not shown within 120 s"
grep -q "^run: screenshot saved" "$work/log" || for _ in $(seq 100); do
  grep -q "^run: screenshot saved" "$work/log" && break
  sleep 0.1
done
before=$(wc -l <"$work/log")

# A client busy at that moment (drawing a frame, say) answers a moment later: held for a
# second here, so that whatever else the Ctrl-C reaches has acted by the time it does.
client=$(pgrep -g "$group" -x korvessa_vpn) || fail "no client in the process group"
kill -STOP "$client"
kill -INT -- -"$group"
sleep 1
kill -CONT "$client"
for _ in $(seq 300); do
  kill -0 -- -"$group" 2>/dev/null || break
  sleep 0.1
done
kill -0 -- -"$group" 2>/dev/null && fail "something scripts/run started was still running 30 s after Ctrl-C"
wait "$group" 2>/dev/null

after="$(tail -n +"$((before + 1))" "$work/log")"
grep -q "^debug korvessa.host: asked to end by a signal: closing$" <<<"$after" || fail "the client did not close itself on Ctrl-C"
# After the Ctrl-C only the client's own debug lines may appear.
alarming="$(grep -v -E '^(debug|info) korvessa\.[a-z_.]+: ' <<<"$after" | grep -v '^$')"
[[ -z "$alarming" ]] || fail "after Ctrl-C: $alarming"
[[ ! -e "$build/run/tunneld.sock" ]] || fail "the tunnel service's socket was left behind"
if ip netns list 2>/dev/null | grep -q "kvpn-peer-$group\b"; then fail "the peer's namespace was left behind"; fi
echo "quiet_exit: Ctrl-C ended scripts/run quietly"
