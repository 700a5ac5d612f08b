#!/usr/bin/env bash
# Builds the utils tests with ThreadSanitizer and runs the cache tests under it.
# Usage: tests/tsan/run-cache-tsan.sh [build directory]   (default build/tsan)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/tsan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_SANITIZE_THREAD=ON \
    -DQUARN_BUILD_BENCH=OFF -DQUARN_BUILD_MONITOR=OFF >/dev/null
cmake --build "$build" --target test-utils -j "${QUARN_JOBS:-4}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan/cache-tsan.supp"
"$build/tests/test-utils" --gtest_filter='Cache*:*/CacheScenario.*'
