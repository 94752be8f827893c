#!/usr/bin/env bash
# A real WireGuard tunnel: a wireguard-go peer in a network namespace of its own
# (scripts/wg-peer.sh) and korvessa-tunneld running wg-quick for the client. Needs root,
# /dev/net/tun and wireguard-go; exits 77 (skipped) without them.
set -euo pipefail
bin="$1"      # build/bin
test_bin="$2" # the tst_tunnel executable
home_test_bin="$3" # the tst_home_screen executable
tunneld_test_bin="$4" # the tst_tunneld executable
source "$(dirname "$0")/../../scripts/wg-peer.sh"
if ! peer_possible; then
  echo "SKIP: a real tunnel needs root, /dev/net/tun, network namespaces, wireguard-go and wg-quick"
  exit 77
fi
work="$(mktemp -d)"
trap 'test_tunnel_down "$work"' EXIT
umask 077
test_tunnel_up "$bin" "$work"

"$test_bin" realTunnel

# Overlapping requests against the real service, with a client key the peer knows.
client_key="$(wg genkey)"
ip netns exec "$PEER_NS" wg set "$PEER_IF" peer "$(wg pubkey <<<"$client_key")" allowed-ips 10.66.0.2/32
KORVESSA_REAL_TUNNEL_CLIENT_KEY="$client_key" "$tunneld_test_bin"
# The same tunnel left idle for 70 s with a keepalive: never rebuilt.
KORVESSA_IDLE_TUNNEL=1 KORVESSA_REAL_TUNNEL_CLIENT_KEY="$client_key" "$tunneld_test_bin"

# A fresh home for the client: its own preferences and key. The same connect through the
# home screen, as a person would press it.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/home/run"
mkdir -p "$XDG_RUNTIME_DIR"
"$home_test_bin"
