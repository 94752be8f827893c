#!/usr/bin/env bash
# The leak guard against a real tunnel, counted where each packet arrives: a client
# network namespace that reaches "the internet" (198.51.100.1, 2001:db8:1::1, behind the
# peer) over its plain link or through a real WireGuard tunnel to the peer, a resolver
# and a host on its local link (10.99.0.2, ports 53 and 4004), and counters in the peer's
# namespace for each channel and each way in. korvessa-tunneld runs inside the client
# namespace with a /run of its own; tst_leak_guard leakTable starts, kills and restarts
# it there and reads the counters. Nothing here touches the machine's own namespace.
# Where Debian's systemd-resolved package can be fetched (apt-get download, unpacked with
# dpkg -x: the machine's own resolver is never touched), it runs inside the client
# namespace on a private system bus, with the plain link's resolver as a network
# manager would set it, and the namespace's resolv.conf names its stub.
# Apps outside the VPN: a cgroup of the test's own (cgroup v2 mounted onto /sys/fs/cgroup
# in the service's mount namespace, where nftables looks for it), two users made here (a
# member and another), korvessa-vpn-exclude copied to a folder under /run they can reach
# with the socket, and a namespace behind the client that it forwards for (a container's,
# with its own NAT as Docker sets it). All of it goes when the script ends.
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
behind_ns="kvpn-behind-$$"
work="$(mktemp -d)"
share="/run/kvpn-leak-$$"
exclusion_cgroup="kvpn-leak-$$"
member_user="kvpnm$$"
other_user="kvpno$$"
made_resolve_user=""
made_users=""
# Where this machine mounts cgroup v2 (beside the v1 controllers, or at /sys/fs/cgroup).
cgroup2_mount="$(awk '$3 == "cgroup2" { print $2; exit }' /proc/mounts)"
teardown() {
  if [[ -f "$work/tunneld.log" ]]; then sed 's/^/tunneld: /' "$work/tunneld.log" >&2 || true; fi
  if [[ -s "$work/resolved.log" ]]; then sed 's/^/systemd-resolved: /' "$work/resolved.log" >&2 || true; fi
  if [[ -n "${BUS_PID:-}" ]]; then kill "$BUS_PID" 2>/dev/null || true; fi
  if [[ -n "${DNSMASQ_PID:-}" ]]; then kill "$DNSMASQ_PID" 2>/dev/null || true; fi
  rm -rf "/etc/netns/$client_ns"
  rmdir --ignore-fail-on-non-empty /etc/netns 2>/dev/null || true
  peer_down "$work/tunnels"
  client_ns_down "$client_ns"
  ip netns del "$behind_ns" 2>/dev/null || true
  # The test's cgroup: its processes end first, as it goes only when empty.
  if [[ -n "$cgroup2_mount" && -d "$cgroup2_mount/$exclusion_cgroup" ]]; then
    for _ in $(seq 50); do
      xargs -r kill -9 <"$cgroup2_mount/$exclusion_cgroup/cgroup.procs" 2>/dev/null || true
      rmdir "$cgroup2_mount/$exclusion_cgroup" 2>/dev/null && break
      sleep 0.1
    done
  fi
  if [[ -n "$made_users" ]]; then
    userdel "$member_user" 2>/dev/null || true
    userdel "$other_user" 2>/dev/null || true
  fi
  if [[ -n "$made_resolve_user" ]]; then userdel systemd-resolve 2>/dev/null || true; fi
  rm -rf "$work" "$share"
  return 0
}
trap teardown EXIT
umask 077

client_ns_up "$client_ns"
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

# systemd-resolved for the client namespace, when its package can be had.
cache="$(dirname "$bin")/test-cache"
mkdir -p "$cache"
resolved=""
if ! ls "$cache"/systemd-resolved_*.deb >/dev/null 2>&1; then
  (cd "$cache" && apt-get download -q systemd-resolved >/dev/null 2>&1) || true
fi
if deb="$(ls "$cache"/systemd-resolved_*.deb 2>/dev/null | head -n 1)" && [[ -n "$deb" ]] && command -v dbus-daemon >/dev/null \
  && command -v dnsmasq >/dev/null; then
  (umask 022 && dpkg -x "$deb" "$work/resolved")
  resolved="$work/resolved/lib/systemd/systemd-resolved"
  # It drops its privileges to this user, as on a desktop that has it.
  if ! getent passwd systemd-resolve >/dev/null; then
    useradd --system --no-create-home --home-dir / --shell /usr/sbin/nologin systemd-resolve
    made_resolve_user=1
  fi
  mkdir -p "/etc/netns/$client_ns"
  printf 'nameserver 127.0.0.53\noptions edns0 trust-ad\n' >"/etc/netns/$client_ns/resolv.conf"
  chmod 644 "/etc/netns/$client_ns/resolv.conf"
  # resolved reaches it as its own user, inside the namespace's own /run: the work folder
  # lets others pass through to it, and to nothing else.
  bus_dir="$work/bus"
  mkdir -p "$bus_dir"
  chmod 711 "$work"
  chmod 755 "$bus_dir"
  cat >"$work/system-bus.conf" <<BUS
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$bus_dir/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
BUS
  # Its socket open to resolved's user (the script's own umask is 077).
  (umask 022 && exec dbus-daemon --config-file="$work/system-bus.conf" --nofork) >"$work/dbus.log" 2>&1 &
  BUS_PID=$!
  for _ in $(seq 50); do [[ -S "$bus_dir/system_bus" ]] && break; sleep 0.1; done
  # The tunnel's own name server, beyond it on the peer's tunnel address.
  ip netns exec "$PEER_NS" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --user=root \
    --listen-address=10.66.0.1 --bind-interfaces --pid-file="$work/dnsmasq.pid" \
    --address=/beyond.korvessa.test/10.77.0.1 >"$work/dnsmasq.log" 2>&1 &
  DNSMASQ_PID=$!
else
  echo "leak_guard: no systemd-resolved package to be had; its DNS case is skipped"
fi

# The users, and what they reach: the service's socket and the exclusion command.
useradd --system --no-create-home --home-dir / --shell /usr/sbin/nologin "$member_user"
useradd --system --no-create-home --home-dir / --shell /usr/sbin/nologin "$other_user"
made_users=1
(umask 022 && mkdir -p "$share" && install -m 0755 "$bin/korvessa-vpn-exclude" "$share/korvessa-vpn-exclude")

# A namespace behind the client, routed through it (10.98.0.0/24), as a container or a
# virtual machine is, with the NAT of its own that Docker and libvirt set up.
ip netns add "$behind_ns"
ip link add kvb$$c type veth peer name kvb$$b
ip link set kvb$$b netns "$behind_ns"
ip link set kvb$$c netns "$client_ns"
ip -n "$client_ns" addr add 10.98.0.1/24 dev kvb$$c
ip -n "$client_ns" link set kvb$$c up
ip -n "$behind_ns" addr add 10.98.0.2/24 dev kvb$$b
ip -n "$behind_ns" link set kvb$$b up
ip -n "$behind_ns" link set lo up
ip -n "$behind_ns" route add default via 10.98.0.1
ip netns exec "$client_ns" sysctl -q -w net.ipv4.ip_forward=1
ip netns exec "$client_ns" nft -f - <<NFT
table ip kvpn_container_nat {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    ip saddr 10.98.0.0/24 oifname != "kvb$$c" masquerade
  }
}
NFT

# A mount namespace that outlives each korvessa-tunneld the test starts: wireguard-go's
# control socket lives in its /run, and a restarted service must find it there. The
# shared folder is bound into it at the same path; cgroup v2 is mounted where nftables
# looks for the cgroup of the apps outside the VPN (ip netns exec gave it a /sys of its
# own).
mkdir -p "$work/tunnels" "$work/state"
ip netns exec "$client_ns" unshare --mount --propagation private sh -c \
  'exec 3<"$0" && mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -p "$0" && mount --no-canonicalize --bind /proc/self/fd/3 "$0" && exec 3<&- &&
   mount -t cgroup2 cgroup2 /sys/fs/cgroup && exec sleep infinity' "$share" &
holder=$!
for _ in $(seq 50); do [[ "$(cat "/proc/$holder/comm" 2>/dev/null)" == sleep ]] && break; sleep 0.1; done

if [[ -n "$resolved" ]]; then
  bus="unix:path=$bus_dir/system_bus"
  nsenter -t "$holder" --mount --net env DBUS_SYSTEM_BUS_ADDRESS="$bus" SYSTEMD_LOG_LEVEL="${KORVESSA_RESOLVED_LOG_LEVEL:-info}" sh -c 'umask 022 && mkdir -p /run/systemd && exec "$0"' \
    "$resolved" >"$work/resolved.log" 2>&1 &
  for _ in $(seq 50); do
    busctl --address="$bus" status org.freedesktop.resolve1 >/dev/null 2>&1 && break
    sleep 0.1
  done
  # The plain link's resolver, the route for every name, as a network manager sets it.
  link="$(ip -n "$client_ns" -o link show dev "$PEER_HOST_IF" | cut -d: -f1)"
  busctl --address="$bus" call org.freedesktop.resolve1 /org/freedesktop/resolve1 org.freedesktop.resolve1.Manager \
    SetLinkDNS 'ia(iay)' "$link" 1 2 4 10 99 0 2
  busctl --address="$bus" call org.freedesktop.resolve1 /org/freedesktop/resolve1 org.freedesktop.resolve1.Manager \
    SetLinkDomains 'ia(sb)' "$link" 1 . true
  export KORVESSA_LEAK_SYSTEM_BUS="$bus" KORVESSA_LEAK_PLAIN_LINK="$link"
fi

export KORVESSA_LEAK_CLIENT_NETNS="$client_ns" KORVESSA_LEAK_PEER_NETNS="$PEER_NS" KORVESSA_LEAK_HOLDER_PID="$holder"
export KORVESSA_LEAK_PLAIN_IF="$PEER_HOST_IF" KORVESSA_LEAK_BEHIND_NETNS="$behind_ns" KORVESSA_LEAK_SHARE="$share"
export KORVESSA_LEAK_EXCLUSION_CGROUP="$exclusion_cgroup" KORVESSA_LEAK_MEMBER="$member_user" KORVESSA_LEAK_OTHER="$other_user"
export KORVESSA_LEAK_WORK="$work" KORVESSA_LEAK_CLIENT_KEY="$client_key" KORVESSA_REAL_TUNNEL_PEER_KEY="$PEER_PUBLIC_KEY"
"$test_bin" "${@:3}"
