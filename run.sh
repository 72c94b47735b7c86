#!/usr/bin/env bash
# Set-up, build (the page, then the program that embeds it) and open the program's window.
# --simulate puts the device simulators in front of the vendor libraries, for a demonstration
# without hardware: Tolvex devices behind the FTDI simulator and an Ocean device behind the
# OceanDirect simulator (HALVORA_OCEANDIRECT_SIM_CONFIG may describe others).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
if [ "${1:-}" = "--simulate" ]; then
  shift
  export HALVORA_VENDOR_LIB_DIR="$(pwd)/build/bin/sim"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); the program was built" \
    "but its window cannot open here. Run it from a desktop session, or under xvfb-run." >&2
  exit 1
fi
exec build/bin/halvora "$@"
