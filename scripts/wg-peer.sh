# A real WireGuard peer for the demo, the tests and the benchmarks, sourced by their
# scripts: wireguard-go in a network namespace of its own, joined by a veth pair to this
# host or to a client namespace (near side 10.99.0.1, peer 10.99.0.2), tunnel addresses
# 10.66.0.1 and fd66::1 (peer) and 10.66.0.2 (client). The devbackend's usual
# configurations route only 10.66.0.1/32 through the tunnel, so the machine's own traffic
# is left alone; a full-tunnel configuration is only ever brought up inside a client
# namespace.
#
#   peer_possible          true when this machine can have one (root, TUN, the tools)
#   peer_up WORK [CLIENT_NS]
#                          starts it (joined to CLIENT_NS, else to this host); sets
#                          PEER_NS, PEER_IF and PEER_PUBLIC_KEY
#   peer_down [RUNTIME]    removes everything peer_up made, and the client tunnels whose
#                          wg-quick files korvessa-tunneld wrote in RUNTIME
#
# The peer's interface is named after this script's process: wireguard-go keeps its
# control socket in /var/run/wireguard/<interface>.sock, outside the namespace, and ends
# when that file goes, so two peers of one name (a demo and a test run) would end each
# other. Teardown never fails: it runs from EXIT traps under "set -e".

peer_possible() {
  [[ $(id -u) -eq 0 && -c /dev/net/tun ]] && command -v wireguard-go >/dev/null \
    && command -v wg-quick >/dev/null && ip netns add "kvpn-probe-$$" 2>/dev/null \
    && ip netns del "kvpn-probe-$$"
}

peer_up() {
  local work="$1" near_ns="${2:-}"
  PEER_NS="kvpn-peer-$$"
  PEER_IF="kvp$$"
  PEER_NEAR_NS="$near_ns"
  PEER_HOST_IF="kv$$h"
  PEER_LINK_IF="kv$$p"
  PEER_WORK="$work"
  local peer_if="$PEER_LINK_IF"
  local near=(ip)
  if [[ -n "$near_ns" ]]; then near=(ip -n "$near_ns"); fi
  mkdir -p "$work"
  (umask 077 && wg genkey > "$work/peer.key")
  ip netns add "$PEER_NS"
  ip link add "$PEER_HOST_IF" type veth peer name "$peer_if"
  ip link set "$peer_if" netns "$PEER_NS"
  if [[ -n "$near_ns" ]]; then ip link set "$PEER_HOST_IF" netns "$near_ns"; fi
  "${near[@]}" addr add 10.99.0.1/24 dev "$PEER_HOST_IF"
  "${near[@]}" link set "$PEER_HOST_IF" up
  ip -n "$PEER_NS" addr add 10.99.0.2/24 dev "$peer_if"
  ip -n "$PEER_NS" link set "$peer_if" up
  ip -n "$PEER_NS" link set lo up
  WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 \
    ip netns exec "$PEER_NS" wireguard-go -f "$PEER_IF" >"$work/wireguard-go.log" 2>&1 &
  PEER_PID=$!
  for _ in $(seq 50); do ip -n "$PEER_NS" link show "$PEER_IF" >/dev/null 2>&1 && break; sleep 0.1; done
  ip netns exec "$PEER_NS" wg set "$PEER_IF" private-key "$work/peer.key" listen-port 51820
  ip -n "$PEER_NS" addr add 10.66.0.1/24 dev "$PEER_IF"
  ip -n "$PEER_NS" addr add fd66::1/64 dev "$PEER_IF"
  ip -n "$PEER_NS" link set "$PEER_IF" up
  PEER_PUBLIC_KEY="$(wg pubkey < "$work/peer.key")"
  rm -f "$work/peer.key"
}

peer_down() {
  local conf runtime="${1:-}"
  if [[ -n "${PEER_PID:-}" ]]; then
    # A peer that ended early says why in its log.
    if ! kill -0 "$PEER_PID" 2>/dev/null && [[ -s "${PEER_WORK:-}/wireguard-go.log" ]]; then
      sed 's/^/wireguard-go (ended early): /' "$PEER_WORK/wireguard-go.log" >&2 || true
    fi
    kill "$PEER_PID" 2>/dev/null || true
    wait "$PEER_PID" 2>/dev/null || true
  fi
  if [[ -n "$runtime" && -d "$runtime" ]]; then
    for conf in "$runtime"/*.conf; do
      if [[ -e "$conf" ]]; then
        local name
        name="$(basename "$conf" .conf)"
        if [[ -n "${PEER_NEAR_NS:-}" ]]; then ip -n "$PEER_NEAR_NS" link del "$name" 2>/dev/null || true
        else ip link del "$name" 2>/dev/null || true; fi
        rm -f "$conf"
      fi
    done
  fi
  if [[ -n "${PEER_HOST_IF:-}" && -z "${PEER_NEAR_NS:-}" ]]; then ip link del "$PEER_HOST_IF" 2>/dev/null || true; fi
  if [[ -n "${PEER_NS:-}" ]]; then ip netns del "$PEER_NS" 2>/dev/null || true; fi
  PEER_PID="" PEER_HOST_IF="" PEER_NS="" PEER_IF="" PEER_NEAR_NS=""
  return 0
}

# A client network namespace NAME: loopback up, IPv6 on.
client_ns_up() {
  ip netns add "$1"
  ip -n "$1" link set lo up
  ip netns exec "$1" sysctl -q -w net.ipv6.conf.all.disable_ipv6=0
}

# Removes it, once nothing runs in it any more: a tunnel's wireguard-go would keep it alive.
client_ns_down() {
  ip netns pids "$1" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
  ip netns del "$1" 2>/dev/null || true
}

# For the tests: a client network namespace joined to the peer, and korvessa-tunneld
# (real, its files in WORK/tunnels and WORK/state) running inside it with a /run of its
# own, so that the tunnel, its routes and the leak guard never touch the machine's own
# namespace. The client program stays in the machine's namespace and reaches the service
# through its socket (WORK/tunneld.sock). Sets the variables that tell a test about them;
# test_tunnel_down undoes it.
test_tunnel_up() {
  local bin="$1" work="$2"
  CLIENT_NS="kvpn-client-$$"
  client_ns_up "$CLIENT_NS"
  peer_up "$work" "$CLIENT_NS"
  mkdir -p "$work/tunnels" "$work/state"
  # With TEST_EXCLUSION_CGROUP set, the service has apps outside the VPN: cgroup v2 is
  # mounted where nftables looks for it, and the cgroup has that name (removed again by
  # test_tunnel_down).
  TEST_EXCLUSION_CGROUP="${TEST_EXCLUSION_CGROUP:-}"
  ip netns exec "$CLIENT_NS" unshare --mount --propagation private sh -c '
    mount -t tmpfs -o mode=0755 tmpfs /run || exit 1
    tunneld="$0" work="$1" group="$2"
    set --
    if [ -n "$group" ]; then mount -t cgroup2 cgroup2 /sys/fs/cgroup && set -- --exclusion-cgroup "$group" || exit 1; fi
    exec "$tunneld" --socket "$work/tunneld.sock" --runtime-dir "$work/tunnels" --state-dir "$work/state" \
      --handshake-timeout 15 "$@"' \
    "$bin/korvessa-tunneld" "$work" "$TEST_EXCLUSION_CGROUP" >"$work/tunneld.log" 2>&1 &
  TUNNELD_PID=$!
  for _ in $(seq 50); do [[ -S "$work/tunneld.sock" ]] && break; sleep 0.1; done
  export KORVESSA_TUNNEL_SOCKET="$work/tunneld.sock"
  export KORVESSA_REAL_TUNNEL_NETNS="$PEER_NS" KORVESSA_REAL_TUNNEL_PEER_KEY="$PEER_PUBLIC_KEY"
  export KORVESSA_REAL_TUNNEL_PEER_IF="$PEER_IF" KORVESSA_REAL_TUNNEL_CLIENT_NETNS="$CLIENT_NS"
  export KORVESSA_REAL_TUNNEL_RUNTIME="$work/tunnels" KORVESSA_TUNNELD_LOG="$work/tunneld.log"
}

# Runs COMMAND... with the test tunnel up (BIN is build/bin), and takes it down when the
# script ends, whatever happens.
run_with_test_tunnel() {
  local bin="$1"
  shift
  local work
  work="$(mktemp -d)"
  # shellcheck disable=SC2064 # the folder is fixed now, not when the trap runs
  trap "test_tunnel_down '$work'" EXIT
  umask 077
  test_tunnel_up "$bin" "$work"
  "$@"
}

test_tunnel_down() {
  local work="$1"
  if [[ -n "${TUNNELD_PID:-}" ]]; then
    kill "$TUNNELD_PID" 2>/dev/null || true
    wait "$TUNNELD_PID" 2>/dev/null || true
  fi
  # What the service said, for the test's own log.
  if [[ -f "$work/tunneld.log" ]]; then sed 's/^/tunneld: /' "$work/tunneld.log" >&2 || true; fi
  peer_down "$work/tunnels"
  # The namespace takes the tunnel, the routes and the guard with it.
  if [[ -n "${CLIENT_NS:-}" ]]; then client_ns_down "$CLIENT_NS"; fi
  if [[ -n "${TEST_EXCLUSION_CGROUP:-}" ]]; then
    local cgroup2
    cgroup2="$(awk '$3 == "cgroup2" { print $2; exit }' /proc/mounts)"
    if [[ -n "$cgroup2" && -d "$cgroup2/$TEST_EXCLUSION_CGROUP" ]]; then
      xargs -r kill -9 <"$cgroup2/$TEST_EXCLUSION_CGROUP/cgroup.procs" 2>/dev/null || true
      for _ in $(seq 20); do rmdir "$cgroup2/$TEST_EXCLUSION_CGROUP" 2>/dev/null && break; sleep 0.1; done
    fi
  fi
  CLIENT_NS=""
  rm -rf "$work"
  return 0
}
