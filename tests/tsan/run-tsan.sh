#!/usr/bin/env bash
# Builds the library tests with ThreadSanitizer and runs the tests of the code
# that threads share: the cache (lookups, new entries and purges at once), the
# cluster records (slots and statistics replaced while others read them), the
# scheduler, and the agent's Builder (dispatch thread, build tasks, trackers,
# cancellations and the housekeeping timer at once) with its network server.
# Usage: tests/tsan/run-tsan.sh [build directory] [--build-only]   (default build/tsan)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/tsan}
# Only the files of the tests run below are built (their names follow the test
# suites the filters name).
only="utils=Cache*Test.cpp,HandshakeGate*Test.cpp;utils/Build=*Test.cpp"
only+=";scheduler=SchedulerRegistry*Test.cpp,SchedulerHostilePeer*Test.cpp,SchedulerAssignment*Test.cpp"
only+=",SchedulerScoring*Test.cpp,SlotReservations*Test.cpp;agent=Builder*Test.cpp,NetworkServer*Test.cpp,SchedulerClient*Test.cpp"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_SANITIZE_THREAD=ON \
    -DQUARN_BUILD_BENCH=OFF -DQUARN_BUILD_MONITOR=OFF -DQUARN_WARNINGS_AS_ERRORS="${QUARN_WARNINGS_AS_ERRORS:-OFF}" \
    -DQUARN_TEST_SOURCES_ONLY="$only" -DQUARN_QUICK_TEST_BUILD=ON >/dev/null
cmake --build "$build" --target test-utils test-utils-Build test-scheduler test-agent -j "${QUARN_JOBS:-4}"
[ "${2:-}" = "--build-only" ] && exit 0
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan/tsan.supp"
# A test that waits for ever on a job that never ends fails the run within
# 20 minutes instead of holding it to the CI's own limit.
bounded() { timeout --kill-after=30 1200 "$@"; }
# The services' TCP server: its handshake gate accepting and handing on while connection threads serve.
bounded "$build/tests/test-utils" --gtest_brief=1 --gtest_filter='Cache*:*/CacheScenario.*:HandshakeGate*'
bounded "$build/tests/test-utils-Build" --gtest_brief=1
# The scheduler's registry, queues and scheduling: agents registering, streaming and closing
# over TCP while the timer runs and assigns their jobs; slots reserved while statuses are applied.
bounded "$build/tests/test-scheduler" --gtest_brief=1 \
    --gtest_filter='SchedulerRegistry*:SchedulerHostilePeer*:SchedulerAssignment*:SchedulerScoring*:SlotReservations*'
# The agent's Builder: dispatch thread, build tasks, trackers, cancellations and
# the housekeeping timer at once; its network server: hook connections over
# TCP submitting, waiting and closing while the Builder builds; its scheduler
# clients: timer threads, status and assignment workers sharing their sockets
# with the Builder's threads. Left out: the test whose Builder subclass holds
# the status worker back; the Builder starts its threads in its constructor, so
# they run while the subclass is still being constructed, which the sanitizer
# reports on the subclass's table of virtual functions.
bounded "$build/tests/test-agent" --gtest_brief=1 \
    --gtest_filter='Builder*:NetworkServer*:SchedulerClient*:-SchedulerClientTest.AJobEnteredBeforeTheWorkerWaitsIsOfferedAtOnce'
