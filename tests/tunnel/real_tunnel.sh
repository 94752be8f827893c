#!/usr/bin/env bash
# A real WireGuard tunnel: a wireguard-go peer in a network namespace of its own
# (scripts/wg-peer.sh) and korvessa-tunneld running wg-quick for the client. Needs root,
# /dev/net/tun and wireguard-go; exits 77 (skipped) without them.
set -euo pipefail
bin="$1"      # build/bin
test_bin="$2" # the tst_tunnel executable
home_test_bin="$3" # the tst_home_screen executable
source "$(dirname "$0")/../../scripts/wg-peer.sh"
if ! peer_possible; then
  echo "SKIP: a real tunnel needs root, /dev/net/tun, network namespaces, wireguard-go and wg-quick"
  exit 77
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  peer_down "$work/tunnels"
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

umask 077
export WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1
peer_up "$work"

"$bin/korvessa-tunneld" --socket "$work/tunneld.sock" --runtime-dir "$work/tunnels" --handshake-timeout 15 &
pids+=($!)
for _ in $(seq 50); do [[ -S "$work/tunneld.sock" ]] && break; sleep 0.1; done

KORVESSA_TUNNEL_SOCKET="$work/tunneld.sock" \
KORVESSA_REAL_TUNNEL_NETNS="$PEER_NS" \
KORVESSA_REAL_TUNNEL_PEER_KEY="$PEER_PUBLIC_KEY" \
KORVESSA_REAL_TUNNEL_RUNTIME="$work/tunnels" \
  "$test_bin" realTunnel

# A fresh home for the client: its own preferences and key.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/home/run"
mkdir -p "$XDG_RUNTIME_DIR"

# The same connect through the home screen, as a person would press it.
KORVESSA_TUNNEL_SOCKET="$work/tunneld.sock" \
KORVESSA_REAL_TUNNEL_NETNS="$PEER_NS" \
KORVESSA_REAL_TUNNEL_PEER_KEY="$PEER_PUBLIC_KEY" \
  "$home_test_bin"
