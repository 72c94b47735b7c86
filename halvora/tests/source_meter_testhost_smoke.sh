#!/usr/bin/env bash
# Calls every source_meter_* command through halvora-testhost against the VISA simulator and
# checks that each one resolves with a successful envelope.
set -euo pipefail
host_bin=$1
sim_dir=$(cd "$2" && pwd)
# Below the kernel's range for outgoing connections, whose ports may linger in TIME_WAIT.
port=$((20000 + RANDOM % 12000))
export HALVORA_VENDOR_LIB_DIR=$sim_dir
export HALVORA_VISA_SIM='{"instruments":[{"resource":"USB0::0x05E6::0x2450::04512345::INSTR","model":"2450","language":"TSP"},{"resource":"GPIB0::26::INSTR","model":"2600"}]}'
work=$(mktemp -d)
"$host_bin" --port "$port" --token-file "$work/token" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT

post() { # command, body
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'POST /ipc/%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "$1" "$port" "$token" "$(printf '%s' "$2" | wc -c)" "$2" >&3
  sed -n '/^\r$/,$p' <&3 | tail -n +2
  exec 3<&-
}

# The token file is written before the host listens.
for _ in $(seq 50); do
  [ -s "$work/token" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
token=$(cat "$work/token")

k2450='"modelId":"keithley2450","protocolId":"keithley2450-tsp","commType":"usb","resource":"USB0::0x05E6::0x2450::04512345::INSTR"'
k2600='"modelId":"keithley2636","protocolId":"keithley2600-tsp","commType":"gpib","resource":"GPIB0::26::INSTR"'
pulse='"channel":"smua","sourceMode":"voltage","baseLevel":0,"pulseLevel":1,"compliance":100,"onMs":1,"offMs":9,"count":2,"preDelayMs":0,"samplePositionPercent":50,"endAction":"off","sampleMode":"single"'
failed=0
check() { # command, body
  local answer
  answer=$(post "$1" "$2")
  case $answer in
    '{"resolved":{"supported":true,"success":true,'*) echo "ok   $1" ;;
    *) echo "FAIL $1: $answer"; failed=1 ;;
  esac
}
check source_meter_clear_debug_log '{}'
check source_meter_scan_resources '{}'
check source_meter_connect "{\"request\":{$k2450}}"
check source_meter_apply_source "{\"request\":{$k2450,\"sourceMode\":\"voltage\",\"sourceLevel\":1,\"compliance\":10}}"
check source_meter_set_output "{\"request\":{$k2450,\"enabled\":true}}"
check source_meter_read_once "{\"request\":{$k2450,\"channel\":\"smua\",\"sourceMode\":\"voltage\",\"sourceLevel\":1}}"
check source_meter_sweep_point "{\"request\":{$k2450,\"channel\":\"smua\",\"sourceMode\":\"voltage\",\"sourceLevel\":2,\"compliance\":10}}"
check source_meter_query_command "{\"request\":{$k2450,\"command\":\"*IDN?\"}}"
check source_meter_write_commands "{\"request\":{$k2450,\"commands\":[\"smu.source.output = smu.OFF\"]}}"
check source_meter_pulse_sequence "{\"request\":{$k2600,$pulse}}"
check source_meter_cancel_pulse '{}'
check source_meter_disconnect '{}'
check source_meter_get_debug_log '{}'
[ $failed = 0 ] && echo "every source-meter command answers through the test host"
exit $failed
