#!/usr/bin/env bash
# Leaving while instruments answer late: a run the page opened on a 2450 at 2 V with its output
# on, whose every reply comes 4.5 s or 20 s late; a 5 V pulse run on a GPIB 2636 whose replies
# come 4.5 s late; and both at once. SIGTERM must end the test host with status 0 within its
# bound, every output must be off afterwards (read from the simulator's state log, since the
# instruments live in the host's process), and standard error must name each channel whose
# output-off could not be confirmed: with replies that late, every channel of the case. Under
# AddressSanitizer a thread left inside the VISA library while the process's static objects go
# away shows as a report and a non-zero status.
# Nothing here counts on the machine being idle: the checks wait for what they need to see, and
# the one bound on time is the host's own with room for a loaded scheduler.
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
# The host ends itself at the latest 6 s after the signal; on a core shared with busy processes
# it gets the CPU to do so up to a few seconds late. What must not happen is that it does not end.
bound_ms=9000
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

# The simulator reads its configuration file again whenever a session opens: faults written
# there reach the running host's instruments, which keep their state, from the next session on
# (the pulse run's, or else the leave's own).
write_config() { # late ms
  printf '{"timeScale":1,"stateLog":"%s","instruments":[{"resource":"%s","model":"2450","language":"TSP"},{"resource":"%s","model":"2600"}],"faults":{"lateReplyMs":%s}}' \
    "$work/state" "$k2450_resource" "$k2636_resource" "$1" >"$work/sim.json"
}

# The instrument's last line in the state log (a 2450's one channel, a 2636's smua):
# "now=on|off,<level> end=on|off,<level>".
last_state() { # resource
  grep -E " $1 (smu|smua) " "$work/state" 2>/dev/null | tail -n 1 | cut -d' ' -f4-
}

succeeded() {
  case $1 in
    '{"resolved":{"supported":true,"success":true,'*) return 0 ;;
    *) return 1 ;;
  esac
}

failed=0
fail() {
  echo "FAIL $1"
  [ -s "$work/err" ] && tail -n 30 "$work/err"
  failed=1
}

# name, late ms, what runs at the signal: "mark", "pulse" or "both"
leave_case() {
  local name=$1 late=$2 start=$3
  # Below the kernel's range for outgoing connections, whose ports may linger in TIME_WAIT.
  local port=$((20000 + RANDOM % 12000))
  rm -f "$work/token" "$work/err" "$work/state"
  write_config 0
  HALVORA_APP_DIR=$work/app HALVORA_VISA_SIM=$work/sim.json \
    "$host_bin" --port "$port" --token-file "$work/token" >/dev/null 2>"$work/err" &
  pid=$!
  local token="" channels=()
  for _ in $(seq 300); do
    [ -s "$work/token" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  token=$(cat "$work/token" 2>/dev/null)
  if [ -z "$token" ]; then
    fail "$name: the host did not start"
    pid=
    return
  fi
  if [ "$start" != pulse ]; then
    # The page's sweep as it stands after its first step: the run opened, 2 V, the output on.
    local run="{\"request\":{$k2450,\"channel\":\"smua\",\"sourceMode\":\"voltage\""
    local answer
    for step in "source_meter_mark_run $run,\"running\":true}}" \
      "source_meter_apply_source $run,\"sourceLevel\":2,\"compliance\":10}}" \
      "source_meter_set_output {\"request\":{$k2450,\"enabled\":true}}"; do
      answer=$(post "$port" "$token" "${step%% *}" "${step#* }")
      succeeded "$answer" || fail "$name: ${step%% *} answered $answer"
    done
    [ "$(last_state "$k2450_resource")" = "now=on,2.000000 end=on,2.000000" ] ||
      fail "$name: the 2450 is not on at 2 V: $(last_state "$k2450_resource")"
    channels+=("$k2450_resource")
  fi
  write_config "$late"
  if [ "$start" != mark ]; then
    post "$port" "$token" source_meter_pulse_sequence "{\"request\":{$k2636,$pulse}}" >/dev/null 2>&1 &
    # The run drives its channel once its script runs; it is left to run on a while.
    for _ in $(seq 300); do
      last_state "$k2636_resource" | grep -q '^now=on,' && break
      sleep 0.1
    done
    last_state "$k2636_resource" | grep -q '^now=on,' ||
      fail "$name: the pulse run did not switch the 2636 on: $(last_state "$k2636_resource")"
    sleep 2.5
    channels+=("$k2636_resource")
  fi
  local before
  before=$(for c in "${channels[@]}"; do printf '%s %s; ' "$c" "$(last_state "$c")"; done)
  local began ended status
  began=$(date +%s%3N)
  kill -TERM "$pid"
  # The host ends itself; only one that overruns the bound by far is ended here.
  while kill -0 "$pid" 2>/dev/null; do
    [ $(($(date +%s%3N) - began)) -gt $((bound_ms * 2)) ] && kill -KILL "$pid"
    sleep 0.05
  done
  wait "$pid"
  status=$?
  pid=
  ended=$(date +%s%3N)
  local took=$((ended - began)) ok=1
  if [ "$status" -ne 0 ] || [ "$took" -gt "$bound_ms" ]; then
    fail "$name: status $status after $took ms"
    ok=0
  fi
  local after=""
  for c in "${channels[@]}"; do
    local state
    state=$(last_state "$c")
    after+="$c $state; "
    case $state in
      "now=off,0.000000 end=off,0.000000") ;;
      *)
        fail "$name: $c is left $state (before the signal: $before)"
        ok=0
        ;;
    esac
    if ! grep -qF "[source-meter] $c" "$work/err" ||
      ! grep -F "[source-meter] $c" "$work/err" | grep -q "output off at exit not confirmed"; then
      fail "$name: standard error does not name $c as not confirmed"
      ok=0
    fi
  done
  [ "$ok" = 1 ] && echo "ok   $name: status 0 after $took ms; $after"
  wait 2>/dev/null
}

leave_case "page run, replies 4.5 s late" 4500 mark
leave_case "page run, replies 20 s late" 20000 mark
leave_case "pulse run, replies 4.5 s late" 4500 pulse
leave_case "page run and pulse run, replies 4.5 s late" 4500 both
exit $failed
