#!/usr/bin/env bash
# The end-to-end run of the real korvessa_vpn (tests/e2e/tst_e2e.cpp): with a real
# WireGuard peer and korvessa-tunneld running wg-quick when this machine allows it
# (root, TUN, namespaces), else with the tunnel service's simulated mode.
set -euo pipefail
bin="$1"      # build/bin
test_bin="$2" # the tst_e2e executable
source "$(dirname "$0")/../../scripts/wg-peer.sh"
if ! peer_possible; then
  echo "e2e: no real tunnel here; the tunnel service is simulated"
  exec "$test_bin"
fi
run_with_test_tunnel "$bin" "$test_bin"
