#!/usr/bin/env bash
# Compile time through the hook against the same compiles run directly.
#
#   bench/hook-bench.sh [<build directory>] [<sources>] [<runs>]
#
# Installs the build tree below a temporary root, generates <sources> (default
# 40) C++ sources of about a second's compile each, and times, <runs> times each
# (default 5, alternating): the hook compiling them from one response file
# (started by the MSBuild stand-in, no agent listening), and clang-cl run
# directly on each source with the same options, as a user of the bare compiler
# would (direct_command in bench-common.sh), with the same parallelism as the
# hook's compile pool (2 x cores) and at the hook's compile priority (below
# normal: nice 10). Prints the medians and their ratio (hook / direct). Not run
# by CI.
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"
bench_setup hook-bench "${1:-build}"
runs="${3:-5}"
parallel=$((2 * $(nproc)))
write_sources "${2:-40}"
options=(/c /nologo /EHsc /W3 /Foobj/)
direct_command

export QUARN_PLATFORM_ROOT="$root" QUARN_AGENT_ADDRESS=127.0.0.1 QUARN_AGENT_PORT=1 QUARN_LOG_LEVEL=warning

hook_times=()
direct_times=()
hook_run() {
    rm -f "$project"/obj/*.obj
    local start
    start=$(now)
    "$standin" --hook "$hook" --project "$project" --rsp "$work/bench.rsp" -- "${options[@]}" "${sources[@]}" \
        >"$work/hook.out" 2>"$work/hook.err"
    hook_times+=("$(since "$start")")
    check_objects "a hook run"
}
direct_run() {
    rm -f "$project"/obj/*.obj
    local start
    start=$(now)
    (cd "$project" && printf '%s\n' "${sources[@]}" |
        xargs -P "$parallel" -I{} nice -n 10 "${direct[@]}" {} >"$work/direct.out" 2>&1)
    direct_times+=("$(since "$start")")
    check_objects "a direct run"
}
# The two take turns going first, so that neither gains from the other's caches.
for run in $(seq 1 "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then
        hook_run
        direct_run
    else
        direct_run
        hook_run
    fi
    echo "run $run: hook ${hook_times[-1]} s, direct ${direct_times[-1]} s"
done

hook_median=$(printf '%s\n' "${hook_times[@]}" | median)
direct_median=$(printf '%s\n' "${direct_times[@]}" | median)
echo "sources $count, parallelism $parallel, runs $runs"
echo "median hook   : $hook_median s"
echo "median direct : $direct_median s"
echo "ratio hook/direct : $(ratio "$hook_median" "$direct_median")"
