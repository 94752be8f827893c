#!/usr/bin/env bash
# The tunnel health check against a real tunnel: a wireguard-go peer in a network
# namespace of its own (scripts/wg-peer.sh) and korvessa-tunneld running wg-quick for the
# client; the test blocks the peer's UDP port with nft inside that namespace. Needs root,
# /dev/net/tun, wireguard-go and nft; exits 77 (skipped) without them.
set -euo pipefail
bin="$1"      # build/bin
test_bin="$2" # the tst_tunnel_health executable
source "$(dirname "$0")/../../scripts/wg-peer.sh"
if ! peer_possible; then
  echo "SKIP: a real tunnel needs root, /dev/net/tun, network namespaces, wireguard-go and wg-quick"
  exit 77
fi
if ! command -v nft >/dev/null && ! [[ -x /usr/sbin/nft ]]; then
  echo "SKIP: blocking the peer needs nft"
  exit 77
fi
run_with_test_tunnel "$bin" "$test_bin"
