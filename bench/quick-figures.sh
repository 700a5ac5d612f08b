#!/usr/bin/env bash
# The quick figures in one command: the warm rebuild against ccache, the
# stand-in's cost and the cost of the hook's pre-processing, on each workload,
# each printed beside its goal.
#
#   bench/quick-figures.sh [<build directory>] [<workload>...]
#
# For each workload (default: generated heavy unittest; see bench-common.sh),
# runs with small source counts and 3 runs each (medians):
#   bench/hook-agent-bench.sh with QUARN_BENCH_ONLY=warm, 16 sources: a rebuild
#       through hook and agent (every object from the agent's cache) against
#       ccache over clang-cl;
#   bench/standin-bench.sh, 8 sources: the toolset's cl.exe against clang-cl run
#       directly, pre-processing and compiling;
#   bench/preprocessing-bench.sh, 6 sources: the hook's pre-processing of a
#       source against one plain pre-processing of it, for the sources as
#       written (macros kept) and for sources that need the full
#       pre-processing;
# shows each bench's output as it comes, then one table of every figure beside
# its goal:
#   warm rebuild, hook + agent / ccache                      at most 0.70
#   stand-in overhead on pre-processing and on compiling     at most 3 %
#   hook's pre-processing, macros kept / one plain           no goal (with how
#                                                            many sources it
#                                                            pre-processed in full)
#   a source that needs the full pre-processing / one plain  at most 1.25 (median
#                                                            over the sources)
# and how long the whole took. It takes under 10 minutes on 8 cores that do
# nothing else. QUARN_QUICK_SOURCES="<warm> <stand-in> <pre-processing>" changes
# the source counts. QUARN_BENCH_OPTIONS="<option>..." adds options to every
# compile of every bench (for example "/O2" for the optimised figures, which
# take several times as long: the compiles outweigh the rest). A bench that
# fails leaves its figures "failed" and the command ends with 1 after the table.
# Run it before every submission that touches the hook, the agent or the
# scheduler. Figures from a machine busy with other work are no measure of the
# goals. Not run by CI: timings on a shared machine are no test.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
shift || true
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(generated heavy unittest)
read -r warm_sources standin_sources preprocessing_sources <<<"${QUARN_QUICK_SOURCES:-16 8 6}"
runs=3
outputs="$(mktemp -d -t quarn-quick-figures.XXXXXX)"
trap 'rm -rf "$outputs"' EXIT
trap 'exit 143' INT TERM
started=$(date +%s.%N)
failed=0

# run_bench <name> <workload> <command>...: runs a bench, showing its output as
# it comes and keeping it in $outputs/<name>.<workload>.
run_bench() {
    local name="$1" workload="$2"
    shift 2
    echo "== $name, $workload: $*"
    if ! "$@" 2>&1 | tee "$outputs/$name.$workload"; then
        echo "FAILED" >>"$outputs/$name.$workload"
        failed=1
    fi
}

# figure <name> <workload> <sed expression>: the figure the expression prints
# from the bench's output, or "failed".
figure() {
    local value
    value=$(sed -n -E "$3" "$outputs/$1.$2" | tail -n 1)
    echo "${value:-failed}"
}

# verdict <value> <goal> <at most|at least>: met, missed, or - without a figure.
verdict() {
    awk -v v="$1" -v g="$2" -v how="$3" 'BEGIN {
        if (v !~ /^[-+]?[0-9.]+$/) { print "-"; exit }
        if (how == "at most") print (v + 0 <= g + 0) ? "met" : "missed"
        else print (v + 0 >= g + 0) ? "met" : "missed"
    }'
}

for workload in "${workloads[@]}"; do
    run_bench warm "$workload" env QUARN_BENCH_ONLY=warm bench/hook-agent-bench.sh "$build" "$warm_sources" "$runs" "$workload"
    run_bench standin "$workload" bench/standin-bench.sh "$build" "$standin_sources" "$runs" "$workload"
    run_bench preprocessing "$workload" bench/preprocessing-bench.sh "$build" "$preprocessing_sources" "$runs" "$workload"
done

took=$(awk -v a="$(date +%s.%N)" -v b="$started" 'BEGIN { printf "%.0f", a - b }')
row() { printf '%-52s %-10s %-30s %-14s %s\n' "$@"; }
echo
echo "Quick figures (options added to the workloads: ${QUARN_BENCH_OPTIONS:-none}; medians of $runs runs)"
row figure workload measured goal verdict
for workload in "${workloads[@]}"; do
    value=$(figure warm "$workload" 's/^warm: .*, ratio ([0-9.]+) .*/\1/p')
    row "warm rebuild, hook + agent / ccache" "$workload" "$value" "<= 0.70" "$(verdict "$value" 0.70 "at most")"
    for stage in pre-processing compile; do
        value=$(figure standin "$workload" "s/^$stage: .*, overhead ([-+][0-9.]+) %.*/\\1/p")
        [ "$value" = failed ] || value="$value %"
        row "stand-in overhead, $stage" "$workload" "$value" "<= 3 %" "$(verdict "${value% %}" 3 "at most")"
    done
    for set in kept full; do
        value=$(figure preprocessing "$workload" "s/^$set: .*median hook\\/plain ([0-9.]+).*/\\1/p")
        detail=$(figure preprocessing "$workload" "s/^$set: in full ([0-9]+ of [0-9]+) sources.*/\\1/p")
        if [ "$set" = kept ]; then
            row "hook's pre-processing, macros kept / one plain" "$workload" "$value (in full: $detail)" "none" "-"
        else
            row "full pre-processing / one plain (median)" "$workload" "$value (in full: $detail)" "<= 1.25" \
                "$(verdict "$value" 1.25 "at most")"
        fi
    done
done
echo "took $took s on $(nproc) cores (load at the end $(cut -d' ' -f1 /proc/loadavg))"
exit "$failed"
