# Calls the runner's local API from a test case. The runner gives every test-case process
# VETRA_SERVER_PORT, VETRA_SECRET and VETRA_UNIQUE_ID in its environment.

# vetra_call OPERATION JSON_MEMBERS: POSTs {"secret":..,"uniqueId":..,<members>} and prints
# the reply; fails when the runner answers with an error status.
vetra_call() {
  curl -sS --fail-with-body -X POST "http://127.0.0.1:${VETRA_SERVER_PORT}/$1/v1" \
    -H 'Content-Type: application/json' \
    --data-binary "{\"secret\":\"${VETRA_SECRET}\",\"uniqueId\":\"${VETRA_UNIQUE_ID}\"${2:+,$2}}"
}

vetra_pass() {
  vetra_call sendResult "\"testResult\":{\"passed\":true}" >/dev/null
}

# vetra_fail MESSAGE
vetra_fail() {
  vetra_call sendResult "\"testResult\":{\"passed\":false,\"failure\":{\"type\":\"demo\",\"message\":\"$1\"}}" >/dev/null
}

# vetra_skip MESSAGE
vetra_skip() {
  vetra_call sendResult "\"testResult\":{\"passed\":false,\"skipped\":{\"message\":\"$1\"}}" >/dev/null
}

# vetra_context PATH: prints the JSON text of a context value.
vetra_context() {
  vetra_call getContextValue "\"jsonPath\":\"$1\"" | sed -n 's/.*"value":"\([^"]*\)".*/\1/p' | base64 -d
}
