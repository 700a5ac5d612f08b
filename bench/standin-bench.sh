#!/usr/bin/env bash
# The toolset's cl.exe stand-in against clang-cl run directly with the same
# options: what the stand-in costs each pre-processing and compile.
#
#   bench/standin-bench.sh [<build directory>] [<sources>] [<runs>] [<workload>]
#
# Installs the build tree below a temporary root and writes <sources> (default
# 50) sources of the workload (default heavy: sources that include large
# header-only libraries and pre-process to megabytes; generated, unittest and
# quarn as in bench-common.sh).
# Then, <runs> times each (default 3), taking turns at going first, with as many
# at once as there are cores:
#   pre-processing: every source to obj/<source>.i (/P /Fi) with the workload's
#                   options;
#   compile:        every source to its object with the workload's options;
# each through the installed toolset's cl.exe and through clang-cl run directly
# with the options as the stand-in hands them over (direct_command in
# bench-common.sh); QUARN_BENCH_OPTIONS adds options (bench-common.sh). Prints
# every figure, the medians and the stand-in's overhead on each (target: at
# most 3 %). Not run by CI.
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"
bench_setup standin-bench "${1:-build}"
runs="${3:-3}"
workload="${4:-heavy}"
parallel=$(nproc)
write_workload "$workload" "${2:-50}"
direct_command

# timed <what> <check> <command>...: runs the command on every source, <parallel>
# at once, in the project; prints the seconds.
timed() {
    local what="$1" check="$2" start
    shift 2
    rm -f "$project"/obj/*.obj "$project"/obj/*.i
    start=$(now)
    (cd "$project" && printf '%s\n' "${sources[@]}" |
        xargs -P "$parallel" -I{} "$@" {} >"$work/$what.out" 2>&1) || {
        echo "$what failed:" >&2
        tail -n 20 "$work/$what.out" >&2
        exit 1
    }
    since "$start"
    [ "$(ls "$project"/obj/*."$check" 2>/dev/null | wc -l)" -eq "$count" ] ||
        { echo "$what left files missing" >&2; exit 1; }
}
preprocess_standin() { timed pp-standin i "$cl" "${options[@]}" /P /Fiobj/{}.i; }
preprocess_direct() { timed pp-direct i "${direct[@]}" /P /Fiobj/{}.i; }
compile_standin() { timed compile-standin obj "$cl" "${options[@]}"; }
compile_direct() { timed compile-direct obj "${direct[@]}"; }

pp_standin=()
pp_direct=()
compile_standin_times=()
compile_direct_times=()
for run in $(seq 1 "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then
        pp_standin+=("$(preprocess_standin)")
        pp_direct+=("$(preprocess_direct)")
        compile_standin_times+=("$(compile_standin)")
        compile_direct_times+=("$(compile_direct)")
    else
        pp_direct+=("$(preprocess_direct)")
        pp_standin+=("$(preprocess_standin)")
        compile_direct_times+=("$(compile_direct)")
        compile_standin_times+=("$(compile_standin)")
    fi
    echo "run $run: pre-processing stand-in ${pp_standin[-1]} s, direct ${pp_direct[-1]} s;" \
        "compile stand-in ${compile_standin_times[-1]} s, direct ${compile_direct_times[-1]} s (load $(load))"
done

m() { printf '%s\n' "$@" | median; }
overhead() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f %%", 100 * (a / b - 1) }'; }
ps=$(m "${pp_standin[@]}")
pd=$(m "${pp_direct[@]}")
cs=$(m "${compile_standin_times[@]}")
cd_=$(m "${compile_direct_times[@]}")
echo "workload $workload, sources $count, options ${options[*]}, parallelism $parallel, runs $runs"
echo "clang-cl directly: ${direct[*]}"
echo "pre-processing: median stand-in $ps s, median direct $pd s, overhead $(overhead "$ps" "$pd") (target <= 3 %)"
echo "compile:        median stand-in $cs s, median direct $cd_ s, overhead $(overhead "$cs" "$cd_") (target <= 3 %)"
