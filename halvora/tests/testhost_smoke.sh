#!/usr/bin/env bash
# Starts halvora-testhost on a free loopback port and checks one served and one declined command,
# a request without a body, that another site's page cannot drive it, and that a second host
# cannot listen on the same port.
set -euo pipefail
host_bin=$1
# Below the kernel's range for outgoing connections, whose ports may linger in TIME_WAIT.
port=$((20000 + RANDOM % 12000))
work=$(mktemp -d)
"$host_bin" --port "$port" --token-file "$work/token" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT

post() { # command, body
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'POST /ipc/%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "$1" "$port" "$token" "${#2}" "$2" >&3
  sed -n '/^\r$/,$p' <&3 | tail -n +2
  exec 3<&-
}

# The whole reply, status line included; extra header lines go before the body.
raw_post() { # path, headers, body
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n%bConnection: close\r\n\r\n%s' \
    "$1" "$port" "$token" "$2" "$3" >&3
  timeout 3 cat <&3 || true
  exec 3<&-
}

# The token file is written before the host listens.
for _ in $(seq 50); do
  [ -s "$work/token" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
token=$(cat "$work/token")

served=$(post list_extension_namespaces '{}')
declined=$(post no_such_command '{}')
expect_served='{"resolved":["tolvex.xenon","tolvex.trigger","tolvex.dac","tolvex.flash","tolvex.serial","ocean.tec"]}'
expect_declined='{"rejected":"Command no_such_command not found"}'
[ "$served" = "$expect_served" ] || { echo "served: $served"; exit 1; }
[ "$declined" = "$expect_declined" ] || { echo "declined: $declined"; exit 1; }

# No body and no length: no arguments, answered at once (not after the server's read time-out).
bare=$(raw_post /ipc/list_extension_namespaces "" "")
[ "$(printf '%s' "$bare" | tail -n 1)" = "$expect_served" ] || { echo "no body: $bare"; exit 1; }

# A "simple" cross-origin request that any web page may send is refused before it runs.
write_args="{\"path\":\"$work/x.txt\",\"content\":\"x\"}"
plain="Content-Type: text/plain\r\nContent-Length: ${#write_args}\r\n"
foreign=$(raw_post /ipc/write_calibration_file "${plain}Origin: http://example.com\r\n" "$write_args")
case "$foreign" in "HTTP/1.1 403"*) ;; *) echo "foreign origin: $foreign"; exit 1 ;; esac
[ ! -e "$work/x.txt" ] || { echo "a foreign page wrote a file"; exit 1; }
own=$(raw_post /ipc/write_calibration_file "${plain}Origin: http://127.0.0.1:$port\r\n" "$write_args")
[ "$(printf '%s' "$own" | tail -n 1)" = '{"resolved":{"vendor":"Tolvex","supported":true,"success":true,"data":true,"error":null,"meta":null}}' ] ||
  { echo "own origin: $own"; exit 1; }
[ -e "$work/x.txt" ] || { echo "the page's own write did not happen"; exit 1; }
# A second host cannot take the port: it would share the connections with the first.
set +e
timeout 5 "$host_bin" --port "$port" >/dev/null 2>&1
second=$?
set -e
[ "$second" = 1 ] || { echo "a second host on port $port: exit $second"; exit 1; }
echo "testhost answers and declines"
