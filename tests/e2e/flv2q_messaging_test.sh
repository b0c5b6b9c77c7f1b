#!/usr/bin/env bash
# The FLV2Q suite's Flit function and messaging tests, flitDeploymentTest and mqtt, run by vetra
# on the loopback SSH device with the stand-in runtime and the cloud emulator: both pass, the
# messages really travelled (the test's publish in the cloud, its delivery to the device, the
# component's echo published by the device), and afterwards neither the cloud nor the device
# holds anything of the run.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/flv2q_env.sh"
flv2q_env_setup

started=$(date +%s)
flv2q_run flitdeployment,messaging
echo "flitdeployment and messaging groups took $(($(date +%s) - started)) s"

assert_eq "run-suite exits 0" 0 "$rc"
assert_eq "both tests passed" "2" "$(echo "$out" | sed -n 's/.*Tests Passed:[[:space:]]*\([0-9]*\).*/\1/p' | head -1)"
xml=$(cat "$(flv2q_report)" 2>/dev/null)
for t in flitDeploymentTest mqtt; do assert_contains "JUnit report holds $t" "$xml" "name=\"$t\""; done
assert_contains "no failures in the JUnit report" "$xml" 'failures="0"'
flit_log=$(cat "$(flv2q_log flitdeployment flitDeploymentTest)" 2>/dev/null)
mqtt_log=$(cat "$(flv2q_log messaging mqtt)" 2>/dev/null)
assert_contains "the Flit function ran for the message" "$flit_log" "Validated flit publish successfully"
assert_contains "the echo came back" "$mqtt_log" "Validated MQTT Publish/Subscribe successfully"

# The message path as the cloud saw it.
messages=$(flv2q_emu GET /_emu/iotdata/messages | jq -c '(if type == "array" then . else .messages end)[]')
oplog=$(flv2q_emu GET /_emu/log)
thing=$(echo "$messages" | jq -r 'select(.from | startswith("thing:")) | .from | ltrimstr("thing:")' | head -1)
decode() { jq -r .payload | base64 -d; }

flit=$(echo "$messages" | jq -c 'select(.from == "cloud" and (.topic | startswith("vetra-flit-topic-")))')
assert_eq "one message published to the Flit topic" 1 "$(echo "$flit" | grep -c .)"
assert_eq "the Flit payload is byte-exact" \
  '{"FlitInputIntField":10, "payload": "flit-qualification-payload"}' "$(echo "$flit" | decode)"
assert_eq "the Flit message was delivered to the device" "[\"$(echo "$flit" | jq -r '.deliveredTo[0]')\"]" \
  "$(echo "$flit" | jq -c .deliveredTo)"
flit_topic=$(echo "$flit" | jq -r .topic)
assert_eq "the test published it through the data plane" 1 \
  "$(echo "$oplog" | jq --arg t "$flit_topic" '[.[] | select(.service == "iotdata" and .operation == "Publish" and .status == 200 and (.body.Topic // "") == $t)] | length')"

mqtt=$(echo "$messages" | jq -c 'select(.from == "cloud" and (.topic | startswith("vetra-mqtt-orchestrator-topic-")))')
message=$(echo "$mqtt" | decode)
assert_contains "the test's message is time-stamped" "$message" "VETRA MQTT pubsub Qualification message at "
mqtt_topic=$(echo "$mqtt" | jq -r .topic)
assert_eq "the test's message was delivered to the device" "[\"$thing\"]" "$(echo "$mqtt" | jq -c .deliveredTo)"
echo_msg=$(echo "$messages" | jq -c --arg t "$mqtt_topic" 'select(.topic == $t and (.from | startswith("thing:")))')
assert_eq "the component republished it from the device" "Republish: $message" "$(echo "$echo_msg" | decode)"
assert_eq "the echo came back to the device" "[\"$thing\"]" "$(echo "$echo_msg" | jq -c .deliveredTo)"
assert_eq "the device's Publish is in the operation log" 1 \
  "$(echo "$oplog" | jq --arg t "$mqtt_topic" --arg th "$thing" '[.[] | select(.service == "device" and .operation == "Publish" and .thing == $th and .status == 200 and (.body.Topic // "") == $t)] | length')"
echo "message path:"
echo "$messages" | jq -r '"  #\(.seq) \(.from) -> \(.topic) delivered to \(.deliveredTo) payload " + (.payload | @base64d)'

# The logs the tests pulled from the device.
logs="$T/results/$EXEC/logs"
assert_contains "the function's log shows the event" "$(cat "$logs"/vetra-flv2-flit-function-*.log 2>/dev/null)" \
  "received event: {\"FlitInputIntField\":10, \"payload\": \"flit-qualification-payload\"}"
assert_contains "the component's log shows the echo" "$(cat "$logs"/com.cumulo.iot.VetraMqttOrchestrator-*.log 2>/dev/null)" \
  "Republish received: Republish: $message"

left=$(flv2q_cloud_leftovers)
assert_eq "the emulator holds nothing of the run" "" "$left"
assert_eq "the shared thing group stays" "vetra-flv2-test-group" \
  "$(flv2q_emu GET /_emu/state | jq -r '.services.iot.thingGroups | keys[]')"
assert_eq "the device holds nothing of the run" "" "$(flv2q_device_leftovers)"
assert_eq "the component user's group is gone too" "" "$(flv2q_on_device getent group vetra_flc_group)"
assert_eq "no secret in any log of the run" "" "$(grep -rl -e nimbus-emulator-secret -e 'PRIVATE KEY' "$T/results/$EXEC")"

finish
