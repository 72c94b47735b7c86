#!/usr/bin/env bash
# Set-up, build and every test suite. Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/setup.sh || { echo "setup failed"; exit 1; }

passed=0
failed=0
suite() { # name, command...
  local name=$1; shift
  echo "=== $name"
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "*** $name FAILED"; fi
}

build_tree() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORA_WERROR=ON "$@" \
    && cmake --build "$dir" -j "$jobs"
}

suite "build" build_tree build
suite "C++ tests" ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

# The sanitizer tree needs neither the page nor the benchmarks.
suite "build (ASan+UBSan)" build_tree build-asan -DHALVORA_SANITIZE=ON -DHALVORA_BUILD_BENCH=OFF \
  -DHALVORA_BUILD_PAGE=OFF
suite "C++ tests (ASan+UBSan)" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 -LE no-sanitize

# Fuzzers: a clang tree of the fuzz targets only, each run for a short bounded time.
fuzz_all() {
  CC=clang CXX=clang++ cmake -S "$root" -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHALVORA_BUILD_PAGE=OFF -DHALVORA_BUILD_BENCH=OFF -DHALVORA_FUZZ=ON >/dev/null \
    && cmake --build build-fuzz -j "$jobs" --target fuzzers || return 1
  local fuzzer ok=0
  for fuzzer in build-fuzz/bin/*_fuzz; do
    [ -x "$fuzzer" ] || continue
    echo "--- $(basename "$fuzzer")"
    mkdir -p "build-fuzz/corpus/$(basename "$fuzzer")"
    "$fuzzer" -max_total_time="${HALVORA_FUZZ_SECONDS:-20}" -print_final_stats=0 \
      "build-fuzz/corpus/$(basename "$fuzzer")" 2>&1 | tail -n 3 || ok=1
  done
  return $ok
}
suite "fuzzers" fuzz_all

if [ -f kestrune-prototype/package.json ]; then
  suite "page tests (vitest)" bash -c "cd kestrune-prototype && npx vitest run"
fi

if [ -x build/bin/halvora-testhost ] && [ -d e2e ] && ls e2e/*.mjs >/dev/null 2>&1; then
  suite "end-to-end" node e2e/run.mjs build/bin
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
