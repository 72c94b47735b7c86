#!/usr/bin/env bash
# Leaving while an instrument answers late: a run the page opened on a 2450 whose every reply
# comes 4.5 s or 20 s late, and a 2636 pulse run whose replies come 4.5 s late. SIGTERM must end
# the test host with status 0 within its bound, and standard error must name each channel whose
# output-off could not be confirmed. Under AddressSanitizer a thread left inside the VISA library
# while the process's static objects go away shows as a report and a non-zero status.
# Usage: testhost_leave_late.sh <halvora-testhost> <simulator folder>
set -uo pipefail
host_bin=$1
sim_dir=$(cd "$2" && pwd)
export HALVORA_VENDOR_LIB_DIR=$sim_dir
k2450_resource=USB0::0x05E6::0x2450::04512345::INSTR
k2636_resource=GPIB0::26::INSTR
k2450="\"modelId\":\"keithley2450\",\"protocolId\":\"keithley2450-tsp\",\"commType\":\"usb\",\"resource\":\"$k2450_resource\""
k2636="\"modelId\":\"keithley2636\",\"protocolId\":\"keithley2600-tsp\",\"commType\":\"gpib\",\"resource\":\"$k2636_resource\""
pulse="\"channel\":\"smua\",\"sourceMode\":\"voltage\",\"baseLevel\":0,\"pulseLevel\":5,\"compliance\":100,\"onMs\":10,\"offMs\":10,\"count\":100000,\"preDelayMs\":0,\"samplePositionPercent\":50,\"endAction\":\"hold\",\"sampleMode\":\"single\""
# The host's own bound on leaving is 6 s; a second more for a loaded machine.
bound_ms=7000
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT

post() { # port, token, command, body
  exec 3<>"/dev/tcp/127.0.0.1/$1"
  printf 'POST /ipc/%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "$3" "$1" "$2" "$(printf '%s' "$4" | wc -c)" "$4" >&3
  sed -n '/^\r$/,$p' <&3 | tail -n +2
  exec 3<&-
}

failed=0
# name, late ms, what to start: "mark" or "pulse"
leave_case() {
  local name=$1 late=$2 start=$3
  # Below the kernel's range for outgoing connections, whose ports may linger in TIME_WAIT.
  local port=$((20000 + RANDOM % 12000))
  rm -f "$work/token" "$work/err"
  HALVORA_APP_DIR=$work/app \
    HALVORA_VISA_SIM="{\"timeScale\":1,\"instruments\":[{\"resource\":\"$k2450_resource\",\"model\":\"2450\",\"language\":\"TSP\"},{\"resource\":\"$k2636_resource\",\"model\":\"2600\"}],\"faults\":{\"lateReplyMs\":$late}}" \
    "$host_bin" --port "$port" --token-file "$work/token" >/dev/null 2>"$work/err" &
  pid=$!
  for _ in $(seq 100); do
    [ -s "$work/token" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  local token channel
  token=$(cat "$work/token")
  if [ "$start" = mark ]; then
    local answer
    answer=$(post "$port" "$token" source_meter_mark_run \
      "{\"request\":{$k2450,\"channel\":\"smua\",\"sourceMode\":\"voltage\",\"running\":true}}")
    case $answer in
      '{"resolved":{"supported":true,"success":true,'*) ;;
      *) echo "FAIL $name: the run was not marked: $answer"; failed=1 ;;
    esac
    channel=$k2450_resource
  else
    post "$port" "$token" source_meter_pulse_sequence "{\"request\":{$k2636,$pulse}}" >/dev/null 2>&1 &
    sleep 1
    channel=$k2636_resource
  fi
  local began ended status
  began=$(date +%s%3N)
  kill -TERM "$pid"
  for _ in $(seq 150); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  wait "$pid"
  status=$?
  pid=
  ended=$(date +%s%3N)
  local took=$((ended - began))
  if [ "$status" -ne 0 ] || [ "$took" -gt "$bound_ms" ]; then
    echo "FAIL $name: status $status after $took ms"
    tail -n 30 "$work/err"
    failed=1
  elif ! grep -qF "[source-meter] $channel" "$work/err" ||
    ! grep -q "output off at exit not confirmed" "$work/err"; then
    echo "FAIL $name: standard error does not name $channel as not confirmed"
    tail -n 30 "$work/err"
    failed=1
  else
    echo "ok   $name: status 0 after $took ms"
  fi
  wait 2>/dev/null
}

leave_case "page run, replies 4.5 s late" 4500 mark
leave_case "page run, replies 20 s late" 20000 mark
leave_case "pulse run, replies 4.5 s late" 4500 pulse
exit $failed
