#!/usr/bin/env bash
# Runs the Google sign-in's browser flow against oauth2-mock-server from the npm registry,
# an OAuth 2.0 server with PKCE that no one here wrote. Exits 77 (skipped) when Node.js or
# the registry is not there.
# Usage: third_party_oauth.sh TST_GOOGLE_SIGN_IN WORK_FOLDER
set -uo pipefail
test_binary="$1"
work="$2"
here="$(cd "$(dirname "$0")" && pwd)"

command -v node >/dev/null && command -v npm >/dev/null || { echo "Node.js is not installed"; exit 77; }
mkdir -p "$work"
if [ ! -d "$work/node_modules/oauth2-mock-server" ]; then
  (cd "$work" && timeout 180 npm install --no-audit --no-fund --loglevel=error oauth2-mock-server@8 >/dev/null) \
    || { echo "oauth2-mock-server could not be installed"; exit 77; }
fi
cp "$here/oauth_mock_server.mjs" "$work/"

server_log="$work/server.log"
node "$work/oauth_mock_server.mjs" >"$server_log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null' EXIT
for _ in $(seq 100); do
  url="$(head -n1 "$server_log" 2>/dev/null)"
  [[ "$url" == http* ]] && break
  sleep 0.1
done
[[ "${url:-}" == http* ]] || { echo "the OAuth server did not start:"; cat "$server_log"; exit 1; }

KORVESSA_THIRD_PARTY_OAUTH_URL="$url" "$test_binary"
