#!/usr/bin/env bash
# How fast the cluster could be at best: the compiler runs a build through the
# hook cannot do without, timed with nothing of Quarn around them.
#
#   bench/floor-bench.sh [<build directory>] [<sources>] [<runs>] [<workload>]
#
# Installs the build tree below a temporary root and writes <sources> (default
# 16) sources of the workload (default unittest; see bench-common.sh). Then,
# <runs> times each (default 3), taking turns at going first, and prints the
# medians:
#   warm: the hook's pre-processing of every source (the toolset's cl.exe with
#         the workload's options, "/P", "/clang:-frewrite-includes" and "/Fi",
#         as the hook runs it), as many at a time as the hook's pre-processing
#         pool (the cores), against ccache's warm rebuild as
#         bench/hook-agent-bench.sh runs it. A warm rebuild through hook and
#         agent pre-processes every source, so its ratio to ccache can be no
#         lower than this one, however little the rest costs. Each run also
#         prints the processor time of those pre-processings per source;
#   pair: the processor seconds of the compiler runs a cold build through the
#         cluster needs (that pre-processing, then the compile of each output,
#         as an agent runs it) against those of the direct compiles
#         (direct_command in bench-common.sh), each 4 at a time on cores 0-3 at
#         the agents' compile priority (nice 10), as the even pair of
#         bench/uneven-pair-bench.sh and its direct build share them. Above 1.0,
#         no pair of machines on those 4 cores can beat the direct build, however
#         the work is shared out. The processor seconds of compiles run 4 at a
#         time move by up to a tenth from run to run: compare medians.
# With QUARN_BENCH_ONLY=warm only the warm figures are measured; QUARN_BENCH_OPTIONS
# adds options to every compile (bench-common.sh). Not run by CI.
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"
bench_setup floor-bench "${1:-build}"
runs="${3:-3}"
workload="${4:-unittest}"
parallel=$((2 * $(nproc)))
write_workload "$workload" "${2:-16}"
direct_command
mkdir -p "$work/pre-processed"

# pre_process <jobs> [<taskset list>]: the hook's pre-processing of every
# source, <jobs> at a time; prints the processor seconds its compiler runs took.
pre_process() {
    local pin=()
    [ -z "${2:-}" ] || pin=(taskset -c "$2" nice -n 10)
    rm -f "$work"/pre-processed/*
    (
        cd "$project" && printf '%s\n' "${sources[@]}" |
            xargs -P "$1" -I{} "${pin[@]}" "$cl" "${options[@]}" /P /clang:-frewrite-includes \
                "/Fi$work/pre-processed/{}.i" {} >"$work/pre-process.out" 2>&1 ||
            build_failed "a pre-processing" "$work/pre-process.out"
        children_cpu "$BASHPID"
    )
    [ "$(ls "$work"/pre-processed/*.i | wc -l)" -eq "$count" ] || { echo "pre-processed files missing" >&2; exit 1; }
}
# compile_outputs: the compile of every pre-processed output, 4 at a time on
# cores 0-3; prints the processor seconds.
compile_outputs() {
    rm -f "$project"/obj/*.obj
    (
        cd "$project" && printf '%s\n' "${sources[@]}" |
            taskset -c 0-3 xargs -P 4 -I{} nice -n 10 "$cl" "${options[@]}" "/Foobj/{}.obj" \
                "$work/pre-processed/{}.i" >"$work/compile.out" 2>&1 ||
            build_failed "a compile of the pre-processed outputs" "$work/compile.out"
        children_cpu "$BASHPID"
    )
    check_objects "a compile of the pre-processed outputs"
}
# direct_cpu: the direct compiles, 4 at a time on cores 0-3; prints the
# processor seconds.
direct_cpu() {
    (
        direct_build 0-3 4 "${sources[@]}" >/dev/null
        children_cpu "$BASHPID"
    )
}
# warm_floor: the seconds of the hook's pre-processings alone; their processor
# seconds go to $work/floor-cpu.
warm_floor() {
    local start
    start=$(now)
    pre_process "$(nproc)" >"$work/floor-cpu"
    since "$start"
}
pair_cpu() {
    local pre compile
    pre=$(pre_process 4 0-3)
    compile=$(compile_outputs)
    echo "$pre $compile"
}

ccache_build "$parallel" >/dev/null
floor=()
floor_cpu=()
warm_ccache=()
pair=()
direct_seconds=()
for run in $(seq 1 "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then
        floor+=("$(warm_floor)")
        warm_ccache+=("$(ccache_build "$parallel")")
    else
        warm_ccache+=("$(ccache_build "$parallel")")
        floor+=("$(warm_floor)")
    fi
    floor_cpu+=("$(awk -v s="$(cat "$work/floor-cpu")" -v n="$count" 'BEGIN { printf "%.1f", 1000 * s / n }')")
    line="run $run: warm pre-processings alone ${floor[-1]} s (${floor_cpu[-1]} processor ms per source)"
    line+=", warm ccache ${warm_ccache[-1]} s"
    if [ "${QUARN_BENCH_ONLY:-}" != warm ]; then
        if [ $((run % 2)) -eq 1 ]; then
            pair+=("$(pair_cpu)")
            direct_seconds+=("$(direct_cpu)")
        else
            direct_seconds+=("$(direct_cpu)")
            pair+=("$(pair_cpu)")
        fi
        read -r pre compile <<<"${pair[-1]}"
        line+=", pair's compiler runs $pre + $compile processor s, direct compiles ${direct_seconds[-1]} processor s"
    fi
    echo "$line (load $(load))"
done

m() { printf '%s\n' "$@" | median; }
wf=$(m "${floor[@]}")
wc_=$(m "${warm_ccache[@]}")
echo "workload $workload, sources $count, options ${options[*]}, runs $runs"
echo "warm floor: median pre-processings alone $wf s ($(nproc) at a time), median ccache $wc_ s" \
    "($parallel at a time), ratio $(ratio "$wf" "$wc_") (a warm rebuild through hook and agent" \
    "can be no faster; its goal is <= 0.70)"
echo "warm floor processor time per source: median pre-processings $(m "${floor_cpu[@]}") ms"
[ "${QUARN_BENCH_ONLY:-}" != warm ] || exit 0
sums=()
for p in "${pair[@]}"; do
    sums+=("$(awk -v s="$p" 'BEGIN { split(s, v, " "); printf "%.2f", v[1] + v[2] }')")
done
pp=$(m "${sums[@]}")
dc=$(m "${direct_seconds[@]}")
echo "pair floor: median processor seconds of the cluster's compiler runs $pp, of the direct compiles $dc," \
    "ratio $(ratio "$pp" "$dc") (above 1.0, two machines on the direct build's 4 cores cannot beat it)"
