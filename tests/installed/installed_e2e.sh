#!/usr/bin/env bash
# The program as users get it: the development package installed with apt (so its
# Depends are resolved), korvessa-tunneld started with its systemd unit's own command
# line (CI has no systemd), a user made for the run and put in the group korvessa-vpn,
# and the end-to-end run of the installed client as that user in a real window, with a
# real tunnel to a WireGuard peer. An outsider is refused by the installed service. Then
# the package is purged and nothing of it may be left: files, group, interfaces, /run.
#
#   tests/installed/installed_e2e.sh PACKAGE.deb TESTS_FOLDER   (build/tests: tst_e2e, tst_tunneld)
#
# Needs root, /dev/net/tun and network namespaces; changes the machine (installs and
# purges the package, adds and removes users), so only CI and a developer who means it
# run it.
set -euo pipefail
deb="$(realpath "$1")"
tests="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/wg-peer.sh"
if ! peer_possible; then
  echo "installed e2e: needs root, /dev/net/tun, network namespaces, wireguard-go and wg-quick" >&2
  exit 1
fi
if dpkg-query -W -f='${Status}' korvessa-vpn 2>/dev/null | grep -q 'install ok installed'; then
  echo "installed e2e: korvessa-vpn is installed on this machine already; not touching it" >&2
  exit 1
fi

member="kvpn-member-$$"
# The installed service, its tunnel and its leak guard live in a network namespace of the
# test's own; its socket under /run is the machine's, where the client reaches it.
client_ns="kvpn-installed-$$"
outsider="kvpn-outsider-$$"
work="$(mktemp -d)"
fail() { echo "installed e2e: $*" >&2; exit 1; }
teardown() {
  local status=$?
  if [[ -n "${TUNNELD_PID:-}" ]]; then kill "$TUNNELD_PID" 2>/dev/null || true; wait "$TUNNELD_PID" 2>/dev/null || true; fi
  if [[ -f "$work/tunneld.log" ]]; then sed 's/^/tunneld: /' "$work/tunneld.log" >&2 || true; fi
  peer_down /run/korvessa-vpn/tunnels
  client_ns_down "$client_ns"
  userdel "$member" 2>/dev/null || true
  userdel "$outsider" 2>/dev/null || true
  if dpkg-query -W korvessa-vpn >/dev/null 2>&1; then apt-get purge -y -qq korvessa-vpn >/dev/null 2>&1 || true; fi
  rm -rf "$work"
  exit "$status"
}
trap teardown EXIT

echo "installed e2e: installing $(basename "$deb")"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.log" 2>&1 \
  || { cat "$work/apt.log" >&2; fail "apt-get install failed"; }

# What the package laid out.
getent group korvessa-vpn >/dev/null || fail "no group korvessa-vpn"
unit="$(dpkg -L korvessa-vpn | grep -E '/systemd/system/korvessa-tunneld\.service$' | head -n 1)"
[[ -n "$unit" && -f "$unit" ]] || fail "no systemd unit for korvessa-tunneld"
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
read -r -a command_line <<<"$exec_start"
[[ -x "${command_line[0]}" ]] || fail "the unit's ExecStart names ${command_line[0]}, which is not installed"
command -v korvessa-vpn >/dev/null || fail "no korvessa-vpn command"
[[ -n "$(dpkg -L korvessa-vpn | grep -E '^/usr/share/applications/.*\.desktop$')" ]] || fail "no desktop entry"
! dpkg -L korvessa-vpn | grep -q devbackend || fail "the development backend is in the package"

# The service as systemd would start it: its runtime folder, then the unit's command line.
mkdir -p /run/korvessa-vpn
chmod 0755 /run/korvessa-vpn
client_ns_up "$client_ns"
ip netns exec "$client_ns" "${command_line[@]}" >"$work/tunneld.log" 2>&1 &
TUNNELD_PID=$!
for _ in $(seq 50); do [[ -S /run/korvessa-vpn/tunneld.sock ]] && break; sleep 0.1; done
[[ -S /run/korvessa-vpn/tunneld.sock ]] || fail "the installed service did not listen"

# A member through a supplementary group, as "usermod -aG" makes one, and an outsider.
useradd -M -N -s /usr/sbin/nologin "$member"
usermod -aG korvessa-vpn "$member"
useradd -M -N -s /usr/sbin/nologin "$outsider"

# The outsider connects and is hung up on at once.
answer="$(runuser -u "$outsider" -- /usr/bin/python3 - <<'EOF'
import socket
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
s.connect("/run/korvessa-vpn/tunneld.sock")
try:
    s.sendall(b'{"id":1,"method":"stop"}\n')
    data = s.recv(4096)
except OSError:
    data = b""
print("served" if data else "refused")
EOF
)"
[[ "$answer" == refused ]] || fail "an outsider was $answer"
grep -q "refused a client with uid $(id -u "$outsider")" "$work/tunneld.log" || fail "the refusal was not logged"

# The installed client as the member, against the installed service, with a real peer.
peer_up "$work/peer" "$client_ns"
export KORVESSA_REAL_TUNNEL_CLIENT_NETNS="$client_ns"
export KORVESSA_REAL_TUNNEL_NETNS="$PEER_NS" KORVESSA_REAL_TUNNEL_PEER_KEY="$PEER_PUBLIC_KEY"
export KORVESSA_REAL_TUNNEL_PEER_IF="$PEER_IF" KORVESSA_REAL_TUNNEL_RUNTIME=/run/korvessa-vpn/tunnels
export KORVESSA_TUNNELD_LOG="$work/tunneld.log"
export KORVESSA_E2E_USER="$member" KORVESSA_E2E_CLIENT="$(command -v korvessa-vpn)"
unset KORVESSA_TUNNEL_SOCKET QT_QPA_PLATFORM
echo "installed e2e: the installed client as $member, in a real window"
# -ac: the display is open to the test's user, who cannot read root's X authority file.
xvfb-run -a -s "-ac -screen 0 1280x1024x24" "$tests/tst_e2e"

# Overlapping requests against the installed service, with a client key the peer knows.
unset KORVESSA_E2E_USER KORVESSA_E2E_CLIENT
client_key="$(wg genkey)"
ip netns exec "$PEER_NS" wg set "$PEER_IF" peer "$(wg pubkey <<<"$client_key")" allowed-ips 10.66.0.2/32
KORVESSA_TUNNEL_SOCKET=/run/korvessa-vpn/tunneld.sock KORVESSA_REAL_TUNNEL_CLIENT_KEY="$client_key" \
  QT_QPA_PLATFORM=offscreen "$tests/tst_tunneld"

# Purge: nothing of the package may stay.
kill "$TUNNELD_PID" 2>/dev/null || true
wait "$TUNNELD_PID" 2>/dev/null || true
TUNNELD_PID=""
peer_down /run/korvessa-vpn/tunnels

# "Block connections without VPN" as the boot unit puts it in place, then the purge,
# run where the block is (as it would be on the machine itself): it lifts the block and
# forgets the setting.
block_unit="$(dpkg -L korvessa-vpn | grep -E '/systemd/system/korvessa-vpn-block\.service$' | head -n 1)"
[[ -n "$block_unit" ]] || fail "no boot unit for the block of connections without VPN"
mkdir -p /var/lib/korvessa-vpn
printf '{"blockWithoutVpn": true, "allowLocalNetwork": false}\n' >/var/lib/korvessa-vpn/settings.json
read -r -a boot_line <<<"$(sed -n 's/^ExecStart=//p' "$block_unit")"
ip netns exec "$client_ns" "${boot_line[@]}" || fail "the boot unit's command failed"
ip netns exec "$client_ns" nft list table inet korvessa-vpn >/dev/null 2>&1 || fail "the boot unit put no block in place"
DEBIAN_FRONTEND=noninteractive ip netns exec "$client_ns" apt-get purge -y -qq korvessa-vpn >"$work/apt.log" 2>&1 \
  || { cat "$work/apt.log" >&2; fail "apt-get purge failed"; }
left=()
for path in /usr/lib/korvessa-vpn /usr/bin/korvessa-vpn /run/korvessa-vpn /etc/korvessa-vpn /var/lib/korvessa-vpn; do
  [[ -e "$path" ]] && left+=("$path")
done
getent group korvessa-vpn >/dev/null && left+=("the group korvessa-vpn")
ip -o link show | grep -q korvessa_vpn_ && left+=("a korvessa_vpn_ interface")
ip netns exec "$client_ns" nft list tables | grep -q korvessa && left+=("the leak guard")
if ((${#left[@]})); then fail "left after purge: ${left[*]}"; fi
echo "installed e2e: passed; purge left nothing"
