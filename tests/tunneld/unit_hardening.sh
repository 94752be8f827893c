#!/bin/bash
# Both systemd units of korvessa-tunneld, as installed, rated by systemd's own exposure
# check (offline: no running systemd needed): each must stay below 5 of 10.
set -euo pipefail
source="$1"
command -v systemd-analyze >/dev/null || { echo "SKIP: no systemd-analyze"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for unit in korvessa-tunneld korvessa-vpn-block; do
  sed -e 's|@KORVESSA_INSTALL_FULL_PRIVATEDIR@|/usr/lib/korvessa-vpn|' \
      -e 's|@KORVESSA_INSTALL_FULL_DOCDIR@|/usr/share/doc/korvessa-vpn|' \
      "$source/tunneld/$unit.service.in" >"$work/$unit.service"
  # The threshold is in tenths: 49 is 4.9.
  if systemd-analyze security --offline=true --threshold=49 "$work/$unit.service" >"$work/$unit.rating" 2>&1; then
    echo "$unit: $(tail -n 1 "$work/$unit.rating")"
  else
    cat "$work/$unit.rating"
    echo "FAIL: $unit is rated 5 or more"
    status=1
  fi
done
exit "$status"
