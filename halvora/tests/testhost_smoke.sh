#!/usr/bin/env bash
# Starts halvora-testhost on a free loopback port and checks one served and one declined command.
set -euo pipefail
host_bin=$1
port=$((20000 + RANDOM % 20000))
"$host_bin" --port "$port" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

post() { # command, body
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'POST /ipc/%s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "$1" "${#2}" "$2" >&3
  sed -n '/^\r$/,$p' <&3 | tail -n +2
  exec 3<&-
}

for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

served=$(post list_extension_namespaces '{}')
declined=$(post no_such_command '{}')
expect_served='{"resolved":["tolvex.xenon","tolvex.trigger","tolvex.dac","tolvex.flash","tolvex.serial","ocean.tec"]}'
expect_declined='{"rejected":"Command no_such_command not found"}'
[ "$served" = "$expect_served" ] || { echo "served: $served"; exit 1; }
[ "$declined" = "$expect_declined" ] || { echo "declined: $declined"; exit 1; }
echo "testhost answers and declines"
