#!/usr/bin/env bash
# The quick figures in one command: the warm rebuild against ccache, the
# stand-in's cost and the cost of the hook's pre-processing, on each workload,
# each printed beside its goal.
#
#   bench/quick-figures.sh [<build directory>] [<workload>...]
#
# <build directory> is the build tree to measure (default build/tests), so that
# the same command gives the "before" figures of an older build and the "after"
# figures of a new one in one sitting; the output names the tree and the commit
# its sources were at. The tree is installed once, and every bench starts from
# a copy of that installation.
# For each workload (default: generated heavy unittest; see bench-common.sh),
# runs with small source counts and 3 runs each (medians), one bench at a time:
#   bench/hook-agent-bench.sh with QUARN_BENCH_ONLY=warm, 16 sources: a rebuild
#       through hook and agent (every object from the agent's cache) against
#       ccache over clang-cl;
#   bench/floor-bench.sh with QUARN_BENCH_ONLY=warm, the same 16 sources: the
#       hook's pre-processing of every source alone against that ccache run,
#       the least a warm rebuild that pre-processes every source can take;
#   bench/standin-bench.sh, 8 sources: the toolset's cl.exe against clang-cl run
#       directly, pre-processing and compiling;
#   bench/preprocessing-bench.sh, 5 sources: the hook's pre-processing of a
#       source against one plain pre-processing of it, for the sources as
#       written (macros kept), for sources whose own text needs the full
#       pre-processing and for sources that include a header that needs it;
# shows each bench's output as it comes, with the seconds it took, then one
# table of every figure beside its goal:
#   warm rebuild, hook + agent / ccache                      at most 0.70
#   its processor time per source: the pre-processings',     no goal
#   the hook's own and the agent's (ms, and their per cent
#   of the pre-processings')
#   hook + agent own processor time / pre-processings'       at most 0.10
#   its floor, the hook's pre-processings alone / ccache     no goal (with their
#                                                            processor time per
#                                                            source)
#   stand-in overhead on pre-processing and on compiling     at most 3 %
#   hook's pre-processing, macros kept / one plain           no goal (with how
#                                                            many sources it
#                                                            pre-processed in full)
#   a source that needs the full pre-processing / one plain  at most 1.25 (median
#                                                            over the sources),
#                                                            for its own text and
#                                                            for a header's
# and how long the whole took, with the processor time and the load. It is meant to take under 10
# minutes on 8 cores that do nothing else. QUARN_QUICK_SOURCES="<warm>
# <stand-in> <pre-processing>" changes the source counts.
# QUARN_BENCH_OPTIONS="<option>..." adds options to every compile of every
# bench (for example "/O2" for the optimised figures, which take several times
# as long: the compiles outweigh the rest). A bench that
# fails leaves its figures "failed" and the command ends with 1 after the table.
# Run it before every submission that touches the hook, the agent or the
# scheduler. Figures from a machine busy with other work are no measure of the
# goals. Not run by CI: timings on a shared machine are no test.
set -euo pipefail
# A build directory given is taken from where the command runs; the default
# from the repository's root.
repository="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repository/build/tests}"
shift || true
[ -x "$build/src/hooks/quarn-cl/msbuild-standin/quarn-msbuild-standin" ] || {
    echo "'$build' is no built Quarn tree (usage: bench/quick-figures.sh [<build directory>] [<workload>...])" >&2
    exit 2
}
build="$(cd "$build" && pwd)"
cd "$repository"
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(generated heavy unittest)
read -r warm_sources standin_sources preprocessing_sources <<<"${QUARN_QUICK_SOURCES:-16 8 5}"
runs=3
started=$(date +%s.%N)
outputs="$(mktemp -d -t quarn-quick-figures.XXXXXX)"
trap 'rm -rf "$outputs"' EXIT
trap 'exit 143' INT TERM
failed=0

# The tree measured, and the commit its sources were at.
sources_of_build=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
commit=$(git -C "$sources_of_build" describe --always --dirty 2>/dev/null || echo unknown)
echo "Measuring the build tree $build (sources $sources_of_build at $commit)"
# One installation, which every bench copies.
DESTDIR="$outputs/installed" cmake --install "$build" >"$outputs/install.log" 2>&1 || {
    tail -n 20 "$outputs/install.log" >&2
    exit 1
}
export QUARN_BENCH_INSTALLED="$outputs/installed"

# run_bench <name> <workload> <command>...: runs a bench, showing its output as
# it comes and keeping it in $outputs/<name>.<workload>.
run_bench() {
    local name="$1" workload="$2" start
    shift 2
    echo "== $name, $workload: $*"
    start=$(date +%s.%N)
    if ! "$@" 2>&1 | tee "$outputs/$name.$workload"; then
        echo "FAILED" >>"$outputs/$name.$workload"
        failed=1
    fi
    echo "== $name, $workload took $(seconds_since "$start") s (load $(cut -d' ' -f1 /proc/loadavg))"
}

# seconds_since <start>: the whole seconds since <start> (date +%s.%N).
seconds_since() {
    awk -v a="$(date +%s.%N)" -v b="$1" 'BEGIN { printf "%.0f", a - b }'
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
    run_bench floor "$workload" env QUARN_BENCH_ONLY=warm bench/floor-bench.sh "$build" "$warm_sources" "$runs" "$workload"
    run_bench standin "$workload" bench/standin-bench.sh "$build" "$standin_sources" "$runs" "$workload"
    run_bench preprocessing "$workload" bench/preprocessing-bench.sh "$build" "$preprocessing_sources" "$runs" "$workload"
done

took=$(seconds_since "$started")
row() { printf '%-52s %-10s %-30s %-14s %s\n' "$@"; }
echo
echo "Quick figures of $build ($commit; options added to the workloads: ${QUARN_BENCH_OPTIONS:-none};" \
    "medians of $runs runs)"
row figure workload measured goal verdict
for workload in "${workloads[@]}"; do
    value=$(figure warm "$workload" 's/^warm: .*, ratio ([0-9.]+) .*/\1/p')
    row "warm rebuild, hook + agent / ccache" "$workload" "$value" "<= 0.70" "$(verdict "$value" 0.70 "at most")"
    cpu='s/^warm processor time per source, medians: pre-processings ([0-9.]+) ms, hook.s own ([0-9.]+) ms \(([0-9.]+) %\), agent.s ([0-9.]+) ms \(([0-9.]+) %\), hook \+ agent \/ pre-processings ([0-9.]+) .*/'
    value=$(figure warm "$workload" "$cpu\\1 ms/p")
    row "warm CPU per source, pre-processings" "$workload" "$value" "none" "-"
    value=$(figure warm "$workload" "$cpu\\2 ms (\\3 %)/p")
    row "warm CPU per source, hook's own (% of pre-proc.)" "$workload" "$value" "none" "-"
    value=$(figure warm "$workload" "$cpu\\4 ms (\\5 %)/p")
    row "warm CPU per source, agent's (% of pre-proc.)" "$workload" "$value" "none" "-"
    value=$(figure warm "$workload" "$cpu\\6/p")
    row "hook + agent own CPU / pre-processing" "$workload" "$value" "<= 0.10" "$(verdict "$value" 0.10 "at most")"
    value=$(figure floor "$workload" 's/^warm floor: .*, ratio ([0-9.]+) .*/\1/p')
    detail=$(figure floor "$workload" 's/^warm floor processor time per source: median pre-processings ([0-9.]+ ms)/\1/p')
    row "its floor, the hook's pre-processings alone / ccache" "$workload" "$value, CPU $detail each" "none" "-"
    for stage in pre-processing compile; do
        value=$(figure standin "$workload" "s/^$stage: .*, overhead ([-+][0-9.]+) %.*/\\1/p")
        [ "$value" = failed ] || value="$value %"
        row "stand-in overhead, $stage" "$workload" "$value" "<= 3 %" "$(verdict "${value% %}" 3 "at most")"
    done
    for set in kept full header; do
        value=$(figure preprocessing "$workload" "s/^$set: .*median hook\\/plain ([0-9.]+).*/\\1/p")
        detail=$(figure preprocessing "$workload" "s/^$set: in full ([0-9]+ of [0-9]+) sources.*/\\1/p")
        case "$set" in
        kept) row "hook's pre-processing, macros kept / one plain" "$workload" "$value (in full: $detail)" "none" "-" ;;
        full) row "full pre-processing, own text / one plain (median)" "$workload" "$value (in full: $detail)" \
            "<= 1.25" "$(verdict "$value" 1.25 "at most")" ;;
        header) row "full pre-processing, a header's / one plain (median)" "$workload" \
            "$value (in full: $detail)" "<= 1.25" "$(verdict "$value" 1.25 "at most")" ;;
        esac
    done
done
# The processor seconds the benches took, which other work on the machine changes far less than the time.
times >"$outputs/times"
processor=$(tail -n 1 "$outputs/times" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] }
    printf "%.0f", t }')
echo "took $took s on $(nproc) cores, $processor s of processor time (load averages at the end:" \
    "$(cut -d' ' -f1-3 /proc/loadavg))"
exit "$failed"
