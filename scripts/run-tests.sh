#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: the clang-format check,
# the check that no include climbs a layer, a build with warnings as errors, the
# unit and end-to-end tests under CTest, the threaded library tests under
# ThreadSanitizer, and a bounded run of the message fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${QUARN_BUILD_DIR:-build/tests}
jobs=$(nproc)
# Every build of the test command treats compiler warnings as errors.
export QUARN_WARNINGS_AS_ERRORS=ON
bash scripts/check-format.sh
bash scripts/check-layers.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j "$jobs"

echo "Fuzzing the frame reader and message creation for ${QUARN_FUZZ_SECONDS:-60} s ..."
fuzz_log="$build/fuzz.log"
if ! QUARN_FUZZ_BUILD_DIR="$build/fuzz" QUARN_FUZZ_JOBS="$jobs" bash fuzz/run-fuzz.sh >"$fuzz_log" 2>&1; then
  tail -n 60 "$fuzz_log"
  echo "The message fuzzer found a problem (log: $fuzz_log)."
  exit 1
fi
grep -E "^Done|stat::number_of_executed_units" "$fuzz_log" || true

echo "Running the cache and cluster-record tests under ThreadSanitizer ..."
tsan_log="$build/tsan.log"
if ! QUARN_JOBS="$jobs" bash tests/tsan/run-tsan.sh "$build/tsan" >"$tsan_log" 2>&1; then
  tail -n 80 "$tsan_log"
  echo "ThreadSanitizer found a problem (log: $tsan_log)."
  exit 1
fi
grep -E "PASSED" "$tsan_log" || true

ctest --test-dir "$build" --output-on-failure -j "$jobs"
