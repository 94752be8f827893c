#!/usr/bin/env bash
# A real WireGuard tunnel: a wireguard-go peer in a network namespace of its own, joined
# to this host by a veth pair, and korvessa-tunneld running wg-quick for the client. Needs
# root, /dev/net/tun and wireguard-go; exits 77 (skipped) without them.
set -euo pipefail
bin="$1"      # build/bin
test_bin="$2" # the tst_tunnel executable
home_test_bin="$3" # the tst_home_screen executable
if [[ $(id -u) -ne 0 || ! -c /dev/net/tun ]] || ! command -v wireguard-go >/dev/null || ! command -v wg-quick >/dev/null; then
  echo "SKIP: a real tunnel needs root, /dev/net/tun, wireguard-go and wg-quick"
  exit 77
fi
if ! ip netns add "kvpn-probe-$$" 2>/dev/null; then
  echo "SKIP: network namespaces cannot be made here"
  exit 77
fi
ip netns del "kvpn-probe-$$"

ns="kvpn-peer-$$"
host_if="kv$$h"; peer_if="kv$$p"
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip link del korvessa_vpn_DE 2>/dev/null || true
  ip link del "$host_if" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

umask 077
export WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1
ip netns add "$ns"
ip link add "$host_if" type veth peer name "$peer_if"
ip link set "$peer_if" netns "$ns"
ip addr add 10.99.0.1/24 dev "$host_if"
ip link set "$host_if" up
ip -n "$ns" addr add 10.99.0.2/24 dev "$peer_if"
ip -n "$ns" link set "$peer_if" up
ip -n "$ns" link set lo up

wg genkey > "$work/peer.key"
ip netns exec "$ns" wireguard-go -f wgpeer >"$work/wireguard-go.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do ip -n "$ns" link show wgpeer >/dev/null 2>&1 && break; sleep 0.1; done
ip netns exec "$ns" wg set wgpeer private-key "$work/peer.key" listen-port 51820
ip -n "$ns" addr add 10.66.0.1/24 dev wgpeer
ip -n "$ns" link set wgpeer up

"$bin/korvessa-tunneld" --socket "$work/tunneld.sock" --runtime-dir "$work/tunnels" --handshake-timeout 15 &
pids+=($!)
for _ in $(seq 50); do [[ -S "$work/tunneld.sock" ]] && break; sleep 0.1; done

KORVESSA_TUNNEL_SOCKET="$work/tunneld.sock" \
KORVESSA_REAL_TUNNEL_NETNS="$ns" \
KORVESSA_REAL_TUNNEL_PEER_KEY="$(wg pubkey < "$work/peer.key")" \
KORVESSA_REAL_TUNNEL_RUNTIME="$work/tunnels" \
  "$test_bin" realTunnel

# A fresh home for the client: its own preferences and key.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/home/run"
mkdir -p "$XDG_RUNTIME_DIR"

# The same connect through the home screen, as a person would press it.
KORVESSA_TUNNEL_SOCKET="$work/tunneld.sock" \
KORVESSA_REAL_TUNNEL_NETNS="$ns" \
KORVESSA_REAL_TUNNEL_PEER_KEY="$(wg pubkey < "$work/peer.key")" \
  "$home_test_bin"
