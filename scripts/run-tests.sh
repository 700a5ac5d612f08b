#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: the clang-format check,
# the check that no include climbs a layer, a build with warnings as errors, the
# unit and end-to-end tests under CTest, the threaded library tests under
# ThreadSanitizer, and a bounded run of the message fuzzer.
#
# Fits a machine of two cores: the ThreadSanitizer tree and the fuzzer build at
# the lowest priority while CTest runs, which runs more tests than there are
# cores (most wait on sockets and timers; tests/CMakeLists.txt counts those that
# compile as several processors, so they do not starve each other).
#
# A killed run leaves nothing that the next one sees: as root the run has a
# process namespace of its own (every process it started ends with it), its
# tests write below a scratch folder that a later run removes once no process of
# the killed run is left (two runs side by side keep their own), and the
# accounts tests make are recorded and removed (tests/support/TestAccounts).
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/.."
if [ -z "${QUARN_TEST_RUN_NAMESPACE:-}" ] && [ "$(id -u)" -eq 0 ] &&
  unshare --pid --fork --kill-child --mount-proc true 2>/dev/null; then
  export QUARN_TEST_RUN_NAMESPACE=1
  exec unshare --pid --fork --kill-child --mount-proc bash "$self" "$@"
fi
bash scripts/install-deps.sh
build=${QUARN_BUILD_DIR:-build/tests}
jobs=$(nproc)
# Every build of the test command treats compiler warnings as errors.
export QUARN_WARNINGS_AS_ERRORS=ON
bash scripts/check-format.sh
bash scripts/check-layers.sh
phase() { echo "==== $(date -u +%H:%M:%S) $*"; }
phase "Building the tests"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_WARNINGS_AS_ERRORS=ON \
  -DQUARN_QUICK_TEST_BUILD=ON
cmake --build "$build" -j "$jobs"
build="$(cd "$build" && pwd)"

# The tests' temporary files: a folder of this run's own, held by its lock while
# any process of the run lives; a later run removes it only once this one has
# ended, killed or not (scripts/test-scratch.sh).
source scripts/test-scratch.sh
take_test_scratch
chmod 1777 "$scratch"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"

phase "Building the fuzzer and the ThreadSanitizer tree beside the tests"
fuzz_log="$build/fuzz.log"
tsan_log="$build/tsan.log"
(
  QUARN_FUZZ_BUILD_DIR="$build/fuzz" QUARN_FUZZ_JOBS="$jobs" nice -n 19 bash fuzz/run-fuzz.sh --build-only >"$fuzz_log" 2>&1 &&
    QUARN_JOBS="$jobs" nice -n 19 bash tests/tsan/run-tsan.sh "$build/tsan" --build-only >"$tsan_log" 2>&1
) &
side_builds=$!

phase "Running the tests under CTest"
ctest_status=0
ctest --test-dir "$build" --output-on-failure -j $((4 * jobs)) || ctest_status=$?
phase "CTest ended ($ctest_status)"
side_status=0
wait "$side_builds" || side_status=$?
if [ "$side_status" -ne 0 ]; then
  tail -n 60 "$fuzz_log" "$tsan_log" 2>/dev/null || true
  echo "Building the fuzzer or the ThreadSanitizer tree failed (logs: $fuzz_log, $tsan_log)."
  exit 1
fi

phase "Fuzzing the frame reader and message creation for ${QUARN_FUZZ_SECONDS:-60} s"
if ! QUARN_FUZZ_BUILD_DIR="$build/fuzz" QUARN_FUZZ_JOBS="$jobs" bash fuzz/run-fuzz.sh >"$fuzz_log" 2>&1; then
  tail -n 60 "$fuzz_log"
  echo "The message fuzzer found a problem (log: $fuzz_log)."
  exit 1
fi
grep -E "^Done|stat::number_of_executed_units" "$fuzz_log" || true

phase "Running the cache and cluster-record tests under ThreadSanitizer"
if ! QUARN_JOBS="$jobs" bash tests/tsan/run-tsan.sh "$build/tsan" >"$tsan_log" 2>&1; then
  tail -n 80 "$tsan_log"
  echo "ThreadSanitizer found a problem (log: $tsan_log)."
  exit 1
fi
grep -E "PASSED" "$tsan_log" || true
phase "Done"
if [ "$ctest_status" -ne 0 ]; then
  phase "Where the failed CTest tests failed"
  bash scripts/summarize-failures.sh "$build" || true
fi
exit "$ctest_status"
