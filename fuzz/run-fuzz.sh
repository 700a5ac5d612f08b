#!/usr/bin/env bash
# Builds the message fuzzer with clang 14 and runs it for a bounded time
# (QUARN_FUZZ_SECONDS, default 60) from the corpus in fuzz/corpus/messages;
# with --build-only it builds and stops.
# Inputs the fuzzer finds go to a temporary directory, crash reproducers to the
# build directory; the exit status is non-zero when a crash, leak or sanitizer
# report was found.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds=${QUARN_FUZZ_SECONDS:-60}
build=${QUARN_FUZZ_BUILD_DIR:-$here/../build/fuzz}
mkdir -p "$build"
build="$(cd "$build" && pwd)"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARN_WARNINGS_AS_ERRORS="${QUARN_WARNINGS_AS_ERRORS:-OFF}" >/dev/null
# Only the fuzzer and the layers it links, not every layer of the project.
cmake --build "$build" --target fuzz-messages -j "${QUARN_FUZZ_JOBS:-4}"
[ "${1:-}" = "--build-only" ] && exit 0

found="$(mktemp -d)"
trap 'rm -rf "$found"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build/fuzz-messages" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -dict="$here/messages.dict" -artifact_prefix="$build/" -print_final_stats=1 \
    "$found" "$here/corpus/messages"
