#!/usr/bin/env bash
# What the hook's pre-processing of a source for its agent costs the machine
# that starts the build, against one plain pre-processing of the same source.
#
#   bench/preprocessing-bench.sh [<build directory>] [<sources>] [<runs>] [<workload>]
#
# Installs the build tree below a temporary root, writes <sources> (default 8)
# sources of the workload (default heavy; generated, unittest and quarn as in
# bench-common.sh; QUARN_BENCH_OPTIONS adds options) and starts the installed
# agent (no scheduler: it builds its hook's jobs itself, with its cache). The
# hook pre-processes one source at a time (its pre_processing_thread_pool set to
# 1), so that each pre-processing has the machine as the plain one has it. Two
# sets of the sources, one after the other:
#   kept: the sources as written, which the hook pre-processes with their macros
#         kept (and in full as well where it finds their text needs it);
#   full: the same sources, each also returning __DATE__, which a compile
#         elsewhere must get as this machine expands it: every source needs the
#         full pre-processing, for what its own text holds;
#   header: the sources as written, each first including a header of the
#         project that returns __DATE__: every source needs the full
#         pre-processing, for what a header holds.
# For each set, one build through hook and agent fills the agent's cache (later
# builds compile nothing), then <runs> times each (default 3), taking turns at
# going first:
#   hook:  a build of every source through hook and agent; a source's cost is
#          the time from the start of its first pre-processing to the hand-over
#          of the result to the agent (the compiler runs, the checks between
#          and after them, the input's digest), from the hook's debug log;
#   plain: the toolset's cl.exe pre-processing each source once (/P /Fi) with
#          the same options, one at a time, timed here.
# Prints, for each set, how many sources the hook pre-processed in full, how
# many compiler runs it took, the sums of the per-source medians, and the median
# over the sources of hook / plain (the source's median over the runs); target
# for the full and header sets: at most 1.25. Not run by CI.
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"
bench_setup preprocessing-bench "${1:-build}"
runs="${3:-3}"
workload="${4:-heavy}"
write_workload "$workload" "${2:-8}"

# One pre-processing at a time in the hook.
cat >"$root/var/opt/Quarn/config/quarn-cl.xml" <<'CONFIG'
<?xml version="1.0" encoding="utf-8"?>
<config>
    <pre_processing_thread_pool>
        <min_capacity>1</min_capacity>
        <max_capacity>1</max_capacity>
    </pre_processing_thread_pool>
</config>
CONFIG

port=$(free_port)
export QUARN_PLATFORM_ROOT="$root" QUARN_AGENT_ADDRESS=127.0.0.1 QUARN_AGENT_PORT="$port" QUARN_LOG_LEVEL=warning
"$root/opt/Quarn/bin/quarn-agent" >"$work/agent.log" 2>&1 &
bench_pids+=($!)
wait_for_port "$port"

# hook_build <set> <run>: one build of every source through hook and agent;
# appends "<source> <seconds> <compiler runs> <in full: 0|1>" for each source to
# $work/<set>.hook.
hook_build() {
    rm -f "$project"/obj/*.obj "$root"/var/opt/Quarn/logs/quarn-cl.*
    QUARN_LOG_LEVEL=debug "$standin" --hook "$hook" --project "$project" --rsp "$work/bench.rsp" -- \
        "${options[@]}" "${sources[@]}" >"$work/hook.out" 2>"$work/hook.err" ||
        build_failed "a hook run" "$work/hook.out" "$work/hook.err" "$root"/var/opt/Quarn/logs/quarn-cl.*.log "$work/agent.log"
    check_objects "a hook run"
    cat "$root"/var/opt/Quarn/logs/quarn-cl.*.log >"$work/hook.log"
    keep_log "$work/hook.log" "$1$2.hook.log"
    pre_processing_spans <"$work/hook.log" >>"$work/$1.hook"
}

# pre_processing_spans: reads a hook's log; prints for each source its
# pre-processing span, from its first "[pre-processing] building" line to the
# next line of the same thread that hands its result to the agent, the number of
# pre-processings and whether the hook logged that it pre-processed it in full
# (at once, first or again).
pre_processing_spans() {
    awk '
        function seconds(day, time, parts) {
            split(time, parts, ":")
            return day * 86400 + parts[1] * 3600 + parts[2] * 60 + parts[3]
        }
        {
            thread = $6
            at = seconds(substr($3, 7, 2), $4)
        }
        /msbuild cl\.exe \[pre-processing\] building / {
            match($0, /building \047[^\047]*\047/)
            source = substr($0, RSTART + 10, RLENGTH - 11)
            sub(/.*[\/\\]/, "", source)
            if (!(source in start)) {
                start[source] = at
                open[thread] = source
                order[++count] = source
            }
            runs[source]++
        }
        / with its macros expanded/ {
            # The line names its source, and may come before its first run.
            match($0, /\047[^\047]*\047 with its macros expanded/)
            name = substr($0, RSTART + 1)
            sub(/\047.*/, "", name)
            sub(/.*[\/\\]/, "", name)
            full[name] = 1
        }
        /Send of BuildJobProgress for / {
            if (thread in open) {
                span[open[thread]] = at - start[open[thread]]
                delete open[thread]
            }
        }
        END {
            for (i = 1; i <= count; i++) {
                source = order[i]
                if (!(source in span)) { print "no hand-over of " source " in the hook log" > "/dev/stderr"; exit 1 }
                printf "%s %.3f %d %d\n", source, span[source], runs[source], full[source] + 0
            }
        }'
}

# plain_build <set>: pre-processes each source once, one at a time; appends
# "<source> <seconds>" for each to $work/<set>.plain.
plain_build() {
    rm -f "$project"/obj/*.i
    local source start
    for source in "${sources[@]}"; do
        start=$(now)
        (cd "$project" && "$cl" "${options[@]}" /P "/Fiobj/$source.i" "$source" >"$work/plain.out" 2>&1) || {
            echo "the plain pre-processing of $source failed:" >&2
            tail -n 20 "$work/plain.out" >&2
            exit 1
        }
        echo "$source $(since "$start")" >>"$work/$1.plain"
    done
}

# stamp_sources: each source also returns the date this machine builds it on.
stamp_sources() {
    local index
    for index in "${!sources[@]}"; do
        printf '\nconst char* buildDate%d()\n{\n    return __DATE__;\n}\n' "$index" >>"$project/${sources[$index]}"
    done
}

# include_stamp_header: each source as written first includes a header that
# returns the date this machine builds it on.
include_stamp_header() {
    local source
    printf '#pragma once\ninline const char* benchBuildDate()\n{\n    return __DATE__;\n}\n' >"$project/bench-stamp.h"
    for source in "${sources[@]}"; do
        { echo '#include "bench-stamp.h"'; cat "$work/written/$source"; } >"$project/$source"
    done
}

# measure <set>: the hook's and the plain pre-processings of the sources as
# they are now.
measure() {
    hook_build "$1" 0
    rm -f "$work/$1.hook" "$work/$1.plain"
    local run
    for run in $(seq 1 "$runs"); do
        if [ $((run % 2)) -eq 1 ]; then
            hook_build "$1" "$run"
            plain_build "$1"
        else
            plain_build "$1"
            hook_build "$1" "$run"
        fi
        echo "run $run, $1: hook $(tail -n "$count" "$work/$1.hook" | awk '{ s += $2 } END { printf "%.3f", s }') s," \
            "plain $(tail -n "$count" "$work/$1.plain" | awk '{ s += $2 } END { printf "%.3f", s }') s (load $(load))"
    done
}

# summary <set>: the set's line of figures.
summary() {
    local source hook_median plain_median ratios=() hook_sum=0 plain_sum=0 full runs_taken
    for source in "${sources[@]}"; do
        hook_median=$(awk -v s="$source" '$1 == s { print $2 }' "$work/$1.hook" | median)
        plain_median=$(awk -v s="$source" '$1 == s { print $2 }' "$work/$1.plain" | median)
        ratios+=("$(ratio "$hook_median" "$plain_median")")
        hook_sum=$(awk -v a="$hook_sum" -v b="$hook_median" 'BEGIN { printf "%.3f", a + b }')
        plain_sum=$(awk -v a="$plain_sum" -v b="$plain_median" 'BEGIN { printf "%.3f", a + b }')
    done
    # In full and the compiler runs per source, from the last run.
    full=$(tail -n "$count" "$work/$1.hook" | awk '{ s += $4 } END { print s }')
    runs_taken=$(tail -n "$count" "$work/$1.hook" | awk '{ s += $3 } END { print s }')
    echo "$1: in full $full of $count sources, $runs_taken compiler runs; sums of the medians hook $hook_sum s," \
        "plain $plain_sum s; median hook/plain $(printf '%s\n' "${ratios[@]}" | median | xargs printf '%.3f')$2"
}

mkdir -p "$work/written"
(cd "$project" && cp "${sources[@]}" "$work/written/")
measure kept
stamp_sources
measure full
include_stamp_header
measure header
echo "workload $workload, sources $count, options ${options[*]}, runs $runs"
summary kept ""
summary full " (target <= 1.25)"
summary header " (target <= 1.25)"
