# Configuration values of the client. The build writes them to data/config.json;
# every one can be overridden at run time by the environment variable of the same
# name. The defaults point at korvessa-devbackend on loopback and carry the
# development project's Firebase and Google client values.
set(KORVESSA_OAUTH_BASE_URL "http://127.0.0.1:8780" CACHE STRING "OAuth service base address")
set(KORVESSA_ACCOUNT_BASE_URL "http://127.0.0.1:8780" CACHE STRING "Account service base address")
set(KORVESSA_VPN_BASE_URL "http://127.0.0.1:8780" CACHE STRING "VPN (GraphQL) service base address")
set(KORVESSA_PLACEHOLDER_TOKEN "guestpending" CACHE STRING "Token sent to the VPN service before sign-in")
set(KORVESSA_GOOGLE_CLIENT_ID "731048265190-k3v9q2d8m1x7p4r6t0w5y8z2a1b3c4d5.apps.googleusercontent.com"
    CACHE STRING "Google OAuth client identifier")
set(KORVESSA_GOOGLE_CLIENT_SECRET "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" CACHE STRING "Google OAuth client secret")
set(KORVESSA_GOOGLE_AUTH_URL "http://127.0.0.1:8780/o/oauth2/v2/auth" CACHE STRING "Google authorization endpoint")
set(KORVESSA_GOOGLE_TOKEN_URL "http://127.0.0.1:8780/token" CACHE STRING "Google token endpoint")
set(KORVESSA_APP_IDENTIFIER "com.korvessa.vpn" CACHE STRING "Application identifier handed to the tunnel")
set(KORVESSA_TUNNEL_SOCKET "/run/korvessa-vpn/tunneld.sock" CACHE STRING "korvessa-tunneld socket")
set(KORVESSA_FIREBASE_API_KEY "AIzaSyDk3v9Q2d8M1x7P4r6T0w5Y8z2A1b3C4d5" CACHE STRING "")
set(KORVESSA_FIREBASE_APP_ID "1:731048265190:web:5f2c9a81d04e7b36a1c8e2" CACHE STRING "")
set(KORVESSA_FIREBASE_MESSAGING_SENDER_ID "731048265190" CACHE STRING "")
set(KORVESSA_FIREBASE_PROJECT_ID "korvessavpn" CACHE STRING "")
set(KORVESSA_FIREBASE_AUTH_DOMAIN "korvessavpn.firebaseapp.com" CACHE STRING "")
set(KORVESSA_FIREBASE_STORAGE_BUCKET "korvessavpn.appspot.com" CACHE STRING "")
set(KORVESSA_FIREBASE_MEASUREMENT_ID "G-7KQ2VX9M3P" CACHE STRING "")

set(KORVESSA_CONFIG_KEYS
  OAUTH_BASE_URL ACCOUNT_BASE_URL VPN_BASE_URL PLACEHOLDER_TOKEN
  GOOGLE_CLIENT_ID GOOGLE_CLIENT_SECRET GOOGLE_AUTH_URL GOOGLE_TOKEN_URL
  APP_IDENTIFIER TUNNEL_SOCKET
  FIREBASE_API_KEY FIREBASE_APP_ID FIREBASE_MESSAGING_SENDER_ID FIREBASE_PROJECT_ID
  FIREBASE_AUTH_DOMAIN FIREBASE_STORAGE_BUCKET FIREBASE_MEASUREMENT_ID)

set(_config_json "{\n")
set(_sep "")
foreach(_key IN LISTS KORVESSA_CONFIG_KEYS)
  string(REPLACE "\\" "\\\\" _value "${KORVESSA_${_key}}")
  string(REPLACE "\"" "\\\"" _value "${_value}")
  string(APPEND _config_json "${_sep}  \"KORVESSA_${_key}\": \"${_value}\"")
  set(_sep ",\n")
endforeach()
string(APPEND _config_json "\n}\n")
file(GENERATE OUTPUT "${KORVESSA_DATA_DIR}/config.json" CONTENT "${_config_json}")
