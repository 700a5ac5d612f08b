#!/usr/bin/env bash
# What the check of a cached object before it is served costs in a warm rebuild.
#
#   bench/cache-check-bench.sh [<build directory>] [<sources>] [<runs>]
#
# Installs the build tree below a temporary root, generates <sources> (default
# 50) C++ sources and starts the installed agent (no scheduler: it builds its
# hook's jobs itself, with its cache). One build fills the cache; then <runs>
# (default 5) warm rebuilds through hook and agent, every object a checked cache
# hit, are timed. The check alone (size, digest file and CRC-32 of each object
# of the agent's store, exactly as a hit checks it) is timed by CacheCheckBench
# over that store. Prints the medians and the check's share of a warm rebuild
# (target: at most 5 %). Not run by CI.
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"
bench_setup cache-check-bench "${1:-build}"
runs="${3:-5}"
write_sources "${2:-50}"
options=(/c /nologo /EHsc /W3 /Foobj/)

port=$(free_port)
export QUARN_PLATFORM_ROOT="$root" QUARN_AGENT_ADDRESS=127.0.0.1 QUARN_LOG_LEVEL=warning
QUARN_AGENT_PORT=$port "$root/opt/Quarn/bin/quarn-agent" >"$work/agent.log" 2>&1 &
bench_pids+=($!)
wait_for_port "$port"

hook() {
    rm -f "$project"/obj/*.obj
    local start
    start=$(now)
    QUARN_LOG_LEVEL=information QUARN_AGENT_PORT="$port" "$standin" --hook "$hook" --project "$project" --rsp "$work/bench.rsp" -- \
        "${options[@]}" "${sources[@]}" >"$work/hook.out" 2>"$work/hook.err"
    since "$start"
    check_objects "a hook run"
    grep -h 'Totals : compiles' "$root"/var/opt/Quarn/logs/quarn-cl.*.log >>"$work/totals" || true
    rm -f "$root"/var/opt/Quarn/logs/quarn-cl.*
}

hook >/dev/null
: >"$work/totals"
warm=()
for run in $(seq 1 "$runs"); do
    warm+=("$(hook)")
    echo "run $run: warm rebuild ${warm[-1]} s (load $(load))"
done
echo "summaries of the warm runs:"
sed -E 's/^QUARN : [0-9]+ [0-9:.]+ [A-Z] \[[0-9]+\] //' "$work/totals" | sort | uniq -c
if grep -q 'is damaged' "$root"/var/opt/Quarn/logs/quarn-agent.log 2>/dev/null; then
    echo "an object failed its check during the warm runs" >&2
    exit 1
fi

QUARN_BENCH_STORE="$root/var/opt/Quarn/cache/files" "$build/bench/CacheCheckBench" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv >"$work/check.csv" 2>/dev/null
# The benchmark reports in milliseconds (real time, the third column).
check_s=$(awk -F, '/_median"/ { printf "%.6f", $3 / 1000 }' "$work/check.csv")
m=$(printf '%s\n' "${warm[@]}" | median)
echo "sources $count, runs $runs, cores $(nproc), load $(load)"
echo "warm rebuild: median $m s; check of all $count objects alone: median $check_s s"
echo "check's share of a warm rebuild: $(awk -v a="$check_s" -v b="$m" 'BEGIN { printf "%.3f %%", 100 * a / b }') (target <= 5 %)"
