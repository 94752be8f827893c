#!/usr/bin/env bash
# A configuration that routes everything and sets DNS, as consumer VPN services hand out,
# brought up for real, but only inside a client network namespace: korvessa-tunneld runs
# there, with wg-quick's default routes, nft rules and resolvconf, while the client logic
# (tst_tunnel fullTunnel) runs here and reaches it through its socket. The peer's side
# has a second address (10.77.0.1, fd77::1) that only the tunnel leads to and a DNS
# server (dnsmasq) on its tunnel address that knows one name. The machine's own routes and
# resolv.conf are never touched: the client namespace has its own
# /etc/netns/<name>/resolv.conf, and the service a private /run (resolvconf's records,
# wireguard-go's control socket). As on a desktop whose network manager hands its DNS
# servers to resolvconf, the namespace's own server is registered there first, so taking
# the tunnel's record away gives resolv.conf back as it was.
# Needs root, /dev/net/tun, wireguard-go, nft, resolvconf and dnsmasq; exits 77 without them.
set -euo pipefail
bin="$1"      # build/bin
test_bin="$2" # the tst_tunnel executable
source "$(dirname "$0")/../../scripts/wg-peer.sh"
for tool in nft resolvconf dnsmasq; do
  if ! command -v "$tool" >/dev/null && ! [[ -x "/usr/sbin/$tool" ]]; then
    echo "SKIP: a full tunnel needs $tool"
    exit 77
  fi
done
if ! peer_possible; then
  echo "SKIP: a real tunnel needs root, /dev/net/tun, network namespaces, wireguard-go and wg-quick"
  exit 77
fi

client_ns="kvpn-client-$$"
work="$(mktemp -d)"
teardown() {
  if [[ -n "${DNSMASQ_PID:-}" ]]; then kill "$DNSMASQ_PID" 2>/dev/null || true; wait "$DNSMASQ_PID" 2>/dev/null || true; fi
  test_tunnel_down_in_namespace
  peer_down "$work/tunnels"
  client_ns_down "$client_ns"
  rm -rf "/etc/netns/$client_ns" "$work"
  rmdir --ignore-fail-on-non-empty /etc/netns 2>/dev/null || true
  return 0
}
test_tunnel_down_in_namespace() {
  if [[ -n "${TUNNELD_PID:-}" ]]; then kill "$TUNNELD_PID" 2>/dev/null || true; wait "$TUNNELD_PID" 2>/dev/null || true; fi
  if [[ -f "$work/tunneld.log" ]]; then sed 's/^/tunneld: /' "$work/tunneld.log" >&2 || true; fi
  return 0
}
trap teardown EXIT
umask 077

client_ns_up "$client_ns"
mkdir -p "/etc/netns/$client_ns"
# What the client namespace resolves with before the tunnel (an address nobody serves).
printf 'nameserver 192.0.2.53\n' > "/etc/netns/$client_ns/resolv.conf"
chmod 644 "/etc/netns/$client_ns/resolv.conf"
peer_up "$work" "$client_ns"

# Beyond the peer: addresses that no route but the tunnel's default reaches.
ip -n "$PEER_NS" addr add 10.77.0.1/32 dev lo
ip -n "$PEER_NS" addr add fd77::1/128 dev lo
ip netns exec "$PEER_NS" sysctl -q -w net.ipv6.conf.all.disable_ipv6=0
ip netns exec "$PEER_NS" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --user=root \
  --listen-address=10.66.0.1 --bind-interfaces --pid-file="$work/dnsmasq.pid" \
  --address=/beyond.korvessa.test/10.77.0.1 --address=/beyond.korvessa.test/fd77::1 >"$work/dnsmasq.log" 2>&1 &
DNSMASQ_PID=$!

# korvessa-tunneld inside the client namespace with a private /run; its socket in the
# work folder, which this root-run test reaches.
mkdir -p "$work/tunnels"
ip netns exec "$client_ns" unshare --mount --propagation private sh -c '
  mount -t tmpfs -o mode=0755 tmpfs /run && printf "nameserver 192.0.2.53\n" | resolvconf -a "$2" &&
  exec "$0" --socket "$1/tunneld.sock" --runtime-dir "$1/tunnels" --handshake-timeout 15' \
  "$bin/korvessa-tunneld" "$work" "$PEER_HOST_IF" >"$work/tunneld.log" 2>&1 &
TUNNELD_PID=$!
for _ in $(seq 50); do [[ -S "$work/tunneld.sock" ]] && break; sleep 0.1; done

# The veth's IPv6 link-local address (and its route) settles once duplicate address
# detection ends: wait for it, so that the test's "before" is the namespace at rest.
for _ in $(seq 50); do
  addresses="$(ip -n "$client_ns" -6 addr show dev "$PEER_HOST_IF" scope link)"
  [[ -n "$addresses" && "$addresses" != *tentative* ]] && break
  sleep 0.1
done

export KORVESSA_TUNNEL_SOCKET="$work/tunneld.sock"
export KORVESSA_REAL_TUNNEL_NETNS="$PEER_NS" KORVESSA_REAL_TUNNEL_PEER_KEY="$PEER_PUBLIC_KEY"
export KORVESSA_REAL_TUNNEL_PEER_IF="$PEER_IF" KORVESSA_REAL_TUNNEL_RUNTIME="$work/tunnels"
export KORVESSA_FULL_TUNNEL_NETNS="$client_ns"
"$test_bin" fullTunnel
