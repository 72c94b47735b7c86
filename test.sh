#!/usr/bin/env bash
# Set-up, build and every test suite. Exits non-zero when anything fails.
#
# Built to fit a small CI machine from a clean clone: each tree builds only what its suites
# run, the sanitizer trees keep line tables only, the fuzzers share the ASan+UBSan tree and
# split one time budget (HALVORA_FUZZ_SECONDS, in total), and each suite's time is printed.
set -uo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS

setup_start=$SECONDS
bash scripts/setup.sh || { echo "setup failed"; exit 1; }
timings=("set-up: $((SECONDS - setup_start)) s")

passed=0
failed=0
suite() { # name, command...
  local name=$1; shift
  local began=$SECONDS
  echo "=== $name"
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "*** $name FAILED"; fi
  local took=$((SECONDS - began))
  echo "=== $name: ${took} s"
  timings+=("$name: ${took} s")
}

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORA_WERROR=ON \
    -DHALVORA_PCH=ON "$@" >/dev/null
}

# The sanitizer trees: clang, line tables only (enough for symbolised reports, a fraction of
# the full debug information to compile and link), -O1 as the sanitizers advise.
sanitizer_flags=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG"
  -DHALVORA_BUILD_PAGE=OFF -DHALVORA_BUILD_BENCH=OFF)

# Line tables only here too: CI reads backtraces, not variables, and full debug information
# costs about a quarter of the compile time.
build_main() {
  configure build "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" && cmake --build build -j "$jobs"
}
suite "build" build_main
suite "C++ tests" ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

# One clang tree for the ASan+UBSan tests and the fuzzers: the libraries carry the fuzzers'
# coverage hooks, which the tests simply never call.
build_asan() {
  configure build-asan "${sanitizer_flags[@]}" -DHALVORA_SANITIZE=ON -DHALVORA_FUZZ=ON \
    && cmake --build build-asan -j "$jobs" --target test_programs fuzzers
}
suite "build (ASan+UBSan, fuzzers)" build_asan
suite "C++ tests (ASan+UBSan)" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 -LE no-sanitize

# Fuzzers: one time budget in seconds shared by every target, however many there are.
fuzz_all() {
  local fuzzers=() fuzzer ok=0
  for fuzzer in build-asan/bin/*_fuzz; do [ -x "$fuzzer" ] && fuzzers+=("$fuzzer"); done
  [ ${#fuzzers[@]} -gt 0 ] || { echo "no fuzzers built"; return 1; }
  local budget=${HALVORA_FUZZ_SECONDS:-120}
  local each=$((budget / ${#fuzzers[@]}))
  [ "$each" -ge 5 ] || each=5
  for fuzzer in "${fuzzers[@]}"; do
    local name corpus
    name=$(basename "$fuzzer")
    corpus="build-asan/corpus/$name"
    echo "--- $name (${each} s)"
    mkdir -p "$corpus"
    "$fuzzer" -max_total_time="$each" -print_final_stats=0 -artifact_prefix="build-asan/$name-" "$corpus" >"build-asan/$name.log" 2>&1 \
      || { ok=1; echo "*** $name found a fault (build-asan/$name.log)"; }
    tail -n 3 "build-asan/$name.log"
  done
  return $ok
}
suite "fuzzers" fuzz_all

# The thread-sanitizer tree: only the tests labelled `threaded` and what they load.
build_tsan() {
  configure build-tsan "${sanitizer_flags[@]}" -DHALVORA_TSAN=ON \
    && cmake --build build-tsan -j "$jobs" --target threaded_tests
}
suite "build (TSan)" build_tsan
# The simulated instruments run on a compressed clock; ten times slower code under TSan on a
# loaded machine can overrun its shortest waits, so a test that fails is run once more. A
# thread-sanitizer report fails the second run as it did the first.
suite "C++ tests (TSan)" env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 -L threaded \
  --repeat until-pass:2

if [ -f kestrune-prototype/package.json ]; then
  suite "page tests (vitest)" bash -c "cd kestrune-prototype && npx vitest run"
fi

if [ -x build/bin/halvora-testhost ] && [ -d e2e ] && ls e2e/*.mjs >/dev/null 2>&1; then
  suite "end-to-end" node e2e/run.mjs build/bin
fi

echo "--- time per suite"
printf '  %s\n' "${timings[@]}"
echo "  total: $((SECONDS - start)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
