#!/usr/bin/env bash
# The hook building through its agent against ccache and against the hook alone.
#
#   bench/hook-agent-bench.sh [<build directory>] [<sources>] [<runs>] [<workload>]
#
# Installs the build tree below a temporary root, writes <sources> (default 50)
# sources of the workload (default generated: C++ sources of about a second's
# compile each; heavy: sources that include large header-only libraries and
# pre-process to megabytes; unittest: unit tests on a single-header test
# framework; quarn: Quarn's own sources; see bench-common.sh) and
# starts the installed agent (no scheduler: it builds its hook's jobs itself,
# with its cache). Then, <runs> times each (default 3), alternating which goes
# first:
#   warm: a rebuild through hook and agent (every object from the agent's cache)
#         against ccache in preprocessor mode (CCACHE_COMPILERTYPE=clang-cl) over
#         clang-cl with the same options, as a user of ccache would run it
#         (direct_command in bench-common.sh), at the agent's compile
#         priority (nice 10) and the hook's parallelism (2 x cores), both caches
#         filled by one build beforehand;
#   cold: a first build through hook and agent against the hook without an agent
#         (a define of the run's own makes every compile a cache miss).
# Prints the medians and the ratios (target: warm at most 0.70, cold at most 1.10).
# For every warm rebuild through the agent it also prints the processor time
# per source of the pre-processings (the hook's children: the toolset's cl.exe
# and its clang-cl), of the hook's own work (its process, without its children;
# timed_hook_setup in bench-common.sh) and of the agent's (its process over the
# rebuild, from /proc/<pid>/stat), the hook's and the agent's also as a per cent
# of the pre-processings', and their medians with (hook + agent) /
# pre-processings (goal: at most 0.10).
# With QUARN_BENCH_ONLY=warm only the warm builds are measured;
# QUARN_BENCH_OPTIONS adds options to every build (bench-common.sh).
# With QUARN_BENCH_LOGS=<folder>, every program logs at debug level and each
# build's logs are kept there (build<n>.<agent|alone>.<warm|cold>.*.log), for
# bench/timeline.py. Not run by CI.
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"
bench_setup hook-agent-bench "${1:-build}"
runs="${3:-3}"
workload="${4:-generated}"
parallel=$((2 * $(nproc)))
write_workload "$workload" "${2:-50}"
direct_command
timed_hook_setup

port=$(free_port)
export QUARN_PLATFORM_ROOT="$root" QUARN_AGENT_ADDRESS=127.0.0.1 QUARN_LOG_LEVEL="$(log_level warning)"
QUARN_AGENT_PORT=$port "$root/opt/Quarn/bin/quarn-agent" >"$work/agent.log" 2>&1 &
agent_pid=$!
bench_pids+=("$agent_pid")
wait_for_port "$port"
no_agent_port=$(free_port)

# hook <port> <extra option>...: one build of every source through the hook;
# the processor ticks it took, "<pre-processings> <hook's own> <agent's>", go
# to $work/cpu.
hook() {
    local target_port="$1"
    shift
    rm -f "$project"/obj/*.obj "$work/hook-cpu"
    local start first_line build_number agent_before
    # Counted in a file: every build runs in a subshell of its own.
    build_number=$(($(cat "$work/builds" 2>/dev/null || echo 0) + 1))
    echo "$build_number" >"$work/builds"
    first_line=$(($(wc -l <"$work/agent.log") + 1))
    agent_before=$(own_cpu "$agent_pid")
    start=$(now)
    QUARN_LOG_LEVEL="$(log_level information)" QUARN_AGENT_PORT="$target_port" "$standin" --hook "$timed_hook" --project "$project" --rsp "$work/bench.rsp" -- \
        "${options[@]}" "$@" "${sources[@]}" >"$work/hook.out" 2>"$work/hook.err" ||
        build_failed "a hook run" "$work/hook.out" "$work/hook.err" "$root"/var/opt/Quarn/logs/quarn-cl.*.log "$work/agent.log"
    since "$start"
    awk -v agent="$(($(own_cpu "$agent_pid") - agent_before))" '{ own += $1; children += $2 }
        END { print children + 0, own + 0, agent }' "$work/hook-cpu" >"$work/cpu"
    check_objects "a hook run"
    # The run's summary totals, for the record.
    grep -h 'Totals : compiles' "$root"/var/opt/Quarn/logs/quarn-cl.*.log >>"$work/totals.$target_port.$#" || true
    local name="build$build_number.$([ "$target_port" = "$port" ] && echo agent || echo alone).$([ $# -eq 0 ] && echo warm || echo cold)"
    cat "$root"/var/opt/Quarn/logs/quarn-cl.*.log >"$work/hook.log"
    keep_log "$work/hook.log" "$name.hook.log"
    [ "$target_port" != "$port" ] || keep_log "$work/agent.log" "$name.agent1.log" "$first_line"
    rm -f "$root"/var/opt/Quarn/logs/quarn-cl.*
}

hook "$port" >/dev/null
ccache_build "$parallel" >/dev/null
warm_hook=()
warm_ccache=()
cold_agent=()
cold_local=()
warm_cpu=()
# warm_through_agent: a warm rebuild through hook and agent, its seconds in
# warm_hook and its figures per source (cpu_figures) in warm_cpu.
warm_through_agent() {
    warm_hook+=("$(hook "$port")")
    # shellcheck disable=SC2046
    warm_cpu+=("$(cpu_figures $(cat "$work/cpu"))")
}
# cpu_line <figures>: the warm rebuild's processor time per source, as printed.
cpu_line() {
    local pre own agent own_share agent_share ratio_
    read -r pre own agent own_share agent_share ratio_ <<<"$1"
    echo "pre-processings $pre ms, hook's own $own ms ($own_share %), agent's $agent ms ($agent_share %)," \
        "hook + agent / pre-processings $ratio_"
}
for run in $(seq 1 "$runs"); do
    if [ "${QUARN_BENCH_ONLY:-}" = warm ]; then
        if [ $((run % 2)) -eq 1 ]; then
            warm_through_agent
            warm_ccache+=("$(ccache_build "$parallel")")
        else
            warm_ccache+=("$(ccache_build "$parallel")")
            warm_through_agent
        fi
        echo "run $run: warm hook+agent ${warm_hook[-1]} s, warm ccache ${warm_ccache[-1]} s (load $(load))"
        echo "run $run: warm processor time per source: $(cpu_line "${warm_cpu[-1]}")"
        continue
    fi
    if [ $((run % 2)) -eq 1 ]; then
        warm_through_agent
        warm_ccache+=("$(ccache_build "$parallel")")
        cold_agent+=("$(hook "$port" "/DBENCH_RUN=a$run")")
        cold_local+=("$(hook "$no_agent_port" "/DBENCH_RUN=l$run")")
    else
        warm_ccache+=("$(ccache_build "$parallel")")
        warm_through_agent
        cold_local+=("$(hook "$no_agent_port" "/DBENCH_RUN=l$run")")
        cold_agent+=("$(hook "$port" "/DBENCH_RUN=a$run")")
    fi
    echo "run $run: warm hook+agent ${warm_hook[-1]} s, warm ccache ${warm_ccache[-1]} s," \
        "cold hook+agent ${cold_agent[-1]} s, cold hook alone ${cold_local[-1]} s (load $(load))"
    echo "run $run: warm processor time per source: $(cpu_line "${warm_cpu[-1]}")"
done
echo "summaries of the warm runs through the agent:"
sed -E 's/^QUARN : [0-9]+ [0-9:.]+ [A-Z] \[[0-9]+\] //' "$work/totals.$port.0" | sort | uniq -c

m() { printf '%s\n' "$@" | median; }
wh=$(m "${warm_hook[@]}")
wc_=$(m "${warm_ccache[@]}")
ca=$(m "${cold_agent[@]}")
cl_=$(m "${cold_local[@]}")
echo "workload $workload, sources $count, options ${options[*]}, parallelism $parallel, runs $runs"
echo "warm: median hook+agent $wh s, median ccache $wc_ s, ratio $(ratio "$wh" "$wc_") (target <= 0.70)"
# The median of each figure over the runs.
medians=()
for field in 1 2 3 4 5 6; do
    medians+=("$(printf '%s\n' "${warm_cpu[@]}" | cut -d' ' -f"$field" | median)")
done
echo "warm processor time per source, medians: $(cpu_line "${medians[*]}") (target <= 0.10)"
[ "${QUARN_BENCH_ONLY:-}" != warm ] || exit 0
echo "cold: median hook+agent $ca s, median hook alone $cl_ s, ratio $(ratio "$ca" "$cl_") (target <= 1.10)"
