# A real WireGuard peer for the demo, the tests and the benchmarks, sourced by their
# scripts: wireguard-go in a network namespace of its own, joined to this host by a veth
# pair (host 10.99.0.1, peer 10.99.0.2), tunnel addresses 10.66.0.1 (peer) and 10.66.0.2
# (client). Only 10.66.0.1/32 goes through the tunnel, so the machine's own traffic is
# left alone.
#
#   peer_possible          true when this machine can have one (root, TUN, the tools)
#   peer_up WORK_FOLDER    starts it; sets PEER_NS and PEER_PUBLIC_KEY
#   peer_down [RUNTIME]    removes everything peer_up made, and the client tunnels whose
#                          wg-quick files korvessa-tunneld wrote in RUNTIME

peer_possible() {
  [[ $(id -u) -eq 0 && -c /dev/net/tun ]] && command -v wireguard-go >/dev/null \
    && command -v wg-quick >/dev/null && ip netns add "kvpn-probe-$$" 2>/dev/null \
    && ip netns del "kvpn-probe-$$"
}

peer_up() {
  local work="$1"
  PEER_NS="kvpn-peer-$$"
  PEER_HOST_IF="kv$$h"
  local peer_if="kv$$p"
  mkdir -p "$work"
  (umask 077 && wg genkey > "$work/peer.key")
  ip netns add "$PEER_NS"
  ip link add "$PEER_HOST_IF" type veth peer name "$peer_if"
  ip link set "$peer_if" netns "$PEER_NS"
  ip addr add 10.99.0.1/24 dev "$PEER_HOST_IF"
  ip link set "$PEER_HOST_IF" up
  ip -n "$PEER_NS" addr add 10.99.0.2/24 dev "$peer_if"
  ip -n "$PEER_NS" link set "$peer_if" up
  ip -n "$PEER_NS" link set lo up
  WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 \
    ip netns exec "$PEER_NS" wireguard-go -f wgpeer >"$work/wireguard-go.log" 2>&1 &
  PEER_PID=$!
  for _ in $(seq 50); do ip -n "$PEER_NS" link show wgpeer >/dev/null 2>&1 && break; sleep 0.1; done
  ip netns exec "$PEER_NS" wg set wgpeer private-key "$work/peer.key" listen-port 51820
  ip -n "$PEER_NS" addr add 10.66.0.1/24 dev wgpeer
  ip -n "$PEER_NS" link set wgpeer up
  PEER_PUBLIC_KEY="$(wg pubkey < "$work/peer.key")"
  rm -f "$work/peer.key"
}

peer_down() {
  [[ -n "${PEER_PID:-}" ]] && kill "$PEER_PID" 2>/dev/null
  local conf
  if [[ -n "${1:-}" && -d "$1" ]]; then
    for conf in "$1"/*.conf; do
      [[ -e "$conf" ]] && ip link del "$(basename "$conf" .conf)" 2>/dev/null
    done
  fi
  [[ -n "${PEER_HOST_IF:-}" ]] && ip link del "$PEER_HOST_IF" 2>/dev/null
  [[ -n "${PEER_NS:-}" ]] && ip netns del "$PEER_NS" 2>/dev/null
  PEER_PID="" PEER_HOST_IF="" PEER_NS=""
  return 0
}

# For the tests: the peer plus korvessa-tunneld (real, its files in WORK/tunnels), and the
# variables that tell a test about them. test_tunnel_down undoes it.
test_tunnel_up() {
  local bin="$1" work="$2"
  peer_up "$work"
  "$bin/korvessa-tunneld" --socket "$work/tunneld.sock" --runtime-dir "$work/tunnels" --handshake-timeout 15 \
    >"$work/tunneld.log" 2>&1 &
  TUNNELD_PID=$!
  for _ in $(seq 50); do [[ -S "$work/tunneld.sock" ]] && break; sleep 0.1; done
  export KORVESSA_TUNNEL_SOCKET="$work/tunneld.sock"
  export KORVESSA_REAL_TUNNEL_NETNS="$PEER_NS" KORVESSA_REAL_TUNNEL_PEER_KEY="$PEER_PUBLIC_KEY"
  export KORVESSA_REAL_TUNNEL_RUNTIME="$work/tunnels" KORVESSA_TUNNELD_LOG="$work/tunneld.log"
}

test_tunnel_down() {
  local work="$1"
  [[ -n "${TUNNELD_PID:-}" ]] && kill "$TUNNELD_PID" 2>/dev/null
  # What the service said, for the test's own log.
  [[ -f "$work/tunneld.log" ]] && sed 's/^/tunneld: /' "$work/tunneld.log" >&2
  peer_down "$work/tunnels"
  wait 2>/dev/null || true
  rm -rf "$work"
}
