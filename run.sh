#!/usr/bin/env bash
# Set-up, build and start the program. --simulate puts the device simulators in front
# of the vendor libraries, for a demonstration without hardware.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
if [ "${1:-}" = "--simulate" ]; then
  shift
  export HALVORA_VENDOR_LIB_DIR="$(pwd)/build/bin/sim"
fi
exec build/bin/halvora "$@"
