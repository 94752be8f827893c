#!/usr/bin/env bash
# The leak guard against a real tunnel, counted where each packet arrives: a client
# network namespace that reaches "the internet" (198.51.100.1, 2001:db8:1::1, behind the
# peer) over its plain link or through a real WireGuard tunnel to the peer, a resolver
# and a host on its local link (10.99.0.2, ports 53 and 4004), and counters in the peer's
# namespace for each channel and each way in. korvessa-tunneld runs inside the client
# namespace with a /run of its own; tst_leak_guard leakTable starts, kills and restarts
# it there and reads the counters. Nothing here touches the machine's own namespace.
# Needs root, /dev/net/tun, wireguard-go, wg-quick and nft; exits 77 without them.
set -euo pipefail
bin="$1"      # build/bin
test_bin="$2" # the tst_leak_guard executable
source "$(dirname "$0")/../../scripts/wg-peer.sh"
if ! command -v nft >/dev/null && ! [[ -x /usr/sbin/nft ]]; then
  echo "SKIP: the leak guard needs nft"
  exit 77
fi
if ! peer_possible; then
  echo "SKIP: a real tunnel needs root, /dev/net/tun, network namespaces, wireguard-go and wg-quick"
  exit 77
fi

client_ns="kvpn-leak-$$"
work="$(mktemp -d)"
teardown() {
  if [[ -f "$work/tunneld.log" ]]; then sed 's/^/tunneld: /' "$work/tunneld.log" >&2 || true; fi
  peer_down "$work/tunnels"
  ip netns pids "$client_ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
  ip netns del "$client_ns" 2>/dev/null || true
  rm -rf "$work"
  return 0
}
trap teardown EXIT
umask 077

ip netns add "$client_ns"
ip -n "$client_ns" link set lo up
ip netns exec "$client_ns" sysctl -q -w net.ipv6.conf.all.disable_ipv6=0
peer_up "$work" "$client_ns"
ip netns exec "$PEER_NS" sysctl -q -w net.ipv6.conf.all.disable_ipv6=0

# The plain link carries IPv6 too, and leads everywhere by default.
ip -n "$client_ns" addr add fd99::1/64 dev "$PEER_HOST_IF" nodad
ip -n "$PEER_NS" addr add fd99::2/64 dev "$PEER_LINK_IF" nodad
ip -n "$client_ns" route add default via 10.99.0.2
ip -n "$client_ns" -6 route add default via fd99::2
ip -n "$PEER_NS" addr add 198.51.100.1/32 dev lo
ip -n "$PEER_NS" addr add 2001:db8:1::1/128 dev lo

# Where each packet arrives: over the plain link or out of the tunnel.
ip netns exec "$PEER_NS" nft -f - <<NFT
table inet kvpn_count {
  counter v4_plain {}
  counter v4_tunnel {}
  counter v6_plain {}
  counter v6_tunnel {}
  counter dns_plain {}
  counter dns_tunnel {}
  counter local_plain {}
  counter local_tunnel {}
  chain arrive {
    type filter hook prerouting priority -300; policy accept;
    iifname "$PEER_LINK_IF" ip daddr 198.51.100.1 udp dport 4001 counter name v4_plain
    iifname "$PEER_IF" ip daddr 198.51.100.1 udp dport 4001 counter name v4_tunnel
    iifname "$PEER_LINK_IF" ip6 daddr 2001:db8:1::1 udp dport 4002 counter name v6_plain
    iifname "$PEER_IF" ip6 daddr 2001:db8:1::1 udp dport 4002 counter name v6_tunnel
    iifname "$PEER_LINK_IF" udp dport 53 counter name dns_plain
    iifname "$PEER_IF" udp dport 53 counter name dns_tunnel
    iifname "$PEER_LINK_IF" udp dport 4004 counter name local_plain
    iifname "$PEER_IF" udp dport 4004 counter name local_tunnel
  }
}
NFT

# The client's key, known to the peer for both of its tunnel addresses.
client_key="$(wg genkey)"
ip netns exec "$PEER_NS" wg set "$PEER_IF" peer "$(wg pubkey <<<"$client_key")" allowed-ips 10.66.0.2/32,fd66::2/128

# A mount namespace that outlives each korvessa-tunneld the test starts: wireguard-go's
# control socket lives in its /run, and a restarted service must find it there.
mkdir -p "$work/tunnels" "$work/state"
ip netns exec "$client_ns" unshare --mount --propagation private sh -c \
  'mount -t tmpfs -o mode=0755 tmpfs /run && exec sleep infinity' &
holder=$!
for _ in $(seq 50); do [[ "$(cat "/proc/$holder/comm" 2>/dev/null)" == sleep ]] && break; sleep 0.1; done

export KORVESSA_LEAK_CLIENT_NETNS="$client_ns" KORVESSA_LEAK_PEER_NETNS="$PEER_NS" KORVESSA_LEAK_HOLDER_PID="$holder"
export KORVESSA_LEAK_WORK="$work" KORVESSA_LEAK_CLIENT_KEY="$client_key" KORVESSA_REAL_TUNNEL_PEER_KEY="$PEER_PUBLIC_KEY"
"$test_bin" "${@:3}"
