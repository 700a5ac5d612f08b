#!/usr/bin/env bash
# A day of builds in little: several developers building at once, round after
# round, through a cluster of their machines' agents and one building-only
# machine; prints each agent's resident memory, descriptors and threads before,
# during and after, to show whether an agent returns near its idle size.
#
#   bench/soak-bench.sh [<build directory>] [<developers>] [<rounds>] [<sources>]
#
# Installs the build tree once per machine below a temporary root: one per
# developer (default 3) and one that only builds, each agent with
# QUARN_SOAK_SLOTS build slots (default 2) and a shared random secret, all
# registered at one scheduler on 127.0.0.1. Every developer's project holds
# <sources> (default 12) generated sources of about a second's compile each
# (bench-common.sh). Then, <rounds> times (default 10), every developer's hook
# (started by the MSBuild stand-in) builds every source of its project at the
# same time through its own agent; each build is cold (a define of its own per
# round and developer), so every job is compiled somewhere in the cluster and
# its object filed in a cache. Prints, for each agent, its resident memory
# (VmRSS, and of it the anonymous pages, RssAnon), its open descriptors and its
# threads: idle after the start, after each round, after the last round, and
# after QUARN_SOAK_IDLE seconds (default 30) with nothing to do. With
# QUARN_SOAK_MALLOC_STATS=1 (and gdb), each agent's allocator also writes its
# arenas' figures (malloc_stats: the bytes it holds from the system and those in
# use) to its console log at the end, which the bench prints: bytes held but
# not in use are the allocator's cache, bytes in use that grow with the rounds
# a leak. Run it on a few cores of a shared machine (taskset -c 2-7). Not run
# by CI.
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"
bench_setup soak-bench "${1:-build}"
developers="${2:-3}"
rounds="${3:-10}"
write_workload generated "${4:-12}"
slots="${QUARN_SOAK_SLOTS:-2}"
idle="${QUARN_SOAK_IDLE:-30}"
machines=$((developers + 1))

secret="$(new_secret)"
scheduler_port=$(free_port)
roots=("$root")
ports=()
for n in $(seq 1 "$machines"); do
    [ "$n" -eq 1 ] || { roots+=("$work/root$n") && bench_install "${roots[$((n - 1))]}"; }
    tree="${roots[$((n - 1))]}"
    echo "<config><cluster_secret_key>$secret</cluster_secret_key></config>" >"$tree/opt/Quarn/bin/quarn-common.xml"
    write_agent_config "$tree" 127.0.0.1 "$scheduler_port" "$slots"
    ports+=("$(free_port)")
done
for n in $(seq 1 "$developers"); do
    mkdir -p "$work/project$n/obj"
    cp "$project"/*.cpp "$work/project$n/"
done

QUARN_PLATFORM_ROOT="$root" QUARN_SCHEDULER_ADDRESS=127.0.0.1 QUARN_SCHEDULER_PORT=$scheduler_port \
    QUARN_LOG_LEVEL=information "$root/opt/Quarn/bin/quarn-scheduler" >"$work/scheduler.out" 2>&1 &
scheduler=$!
bench_pids+=("$scheduler")
wait_for_text "$scheduler" "$work/scheduler.out" "Listening on port" 1
agents=()
for n in $(seq 1 "$machines"); do
    QUARN_PLATFORM_ROOT="${roots[$((n - 1))]}" QUARN_AGENT_ADDRESS=127.0.0.1 QUARN_AGENT_PORT=${ports[$((n - 1))]} \
        QUARN_LOG_LEVEL=information "${roots[$((n - 1))]}/opt/Quarn/bin/quarn-agent" >"$work/agent$n.out" 2>&1 &
    agents+=($!)
    bench_pids+=($!)
    wait_for_registered_agent $! "$work/agent$n.out"
done
wait_for_text "$scheduler" "$work/scheduler.out" "Agent registered itself OK" "$machines"

# figures <pid>: "<resident MB> <anonymous MB> <descriptors> <threads>" of the process.
figures() {
    awk -v fds="$(find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)" '
        /^VmRSS:/ { rss = $2 } /^RssAnon:/ { anon = $2 } /^Threads:/ { threads = $2 }
        END { printf "%.1f %.1f %d %d\n", rss / 1024, anon / 1024, fds, threads }' "/proc/$1/status"
}
# table <title>: each agent's figures, one line each.
declare -A first_rss
table() {
    echo "$1:"
    local n rss anon fds threads
    for n in $(seq 1 "$machines"); do
        read -r rss anon fds threads < <(figures "${agents[$((n - 1))]}")
        [ -n "${first_rss[$n]:-}" ] || first_rss[$n]=$rss
        printf '  agent %d (%-9s) %7.1f MB resident (%7.1f MB anonymous), %3d descriptors, %3d threads\n' \
            "$n" "$([ "$n" -le "$developers" ] && echo developer || echo builds)" "$rss" "$anon" "$fds" "$threads"
    done
}

# build <round> <developer>: one cold build of the developer's project through its agent.
build() {
    local tree="${roots[$(($2 - 1))]}" folder="$work/project$2"
    rm -f "$folder"/obj/*.obj
    QUARN_PLATFORM_ROOT="$tree" QUARN_AGENT_ADDRESS=127.0.0.1 QUARN_AGENT_PORT=${ports[$(($2 - 1))]} \
        QUARN_LOG_LEVEL=warning "$standin" --hook "$tree/opt/Quarn/bin/quarn-cl_x64" --project "$folder" \
        --rsp "$work/soak$2.rsp" -- "${options[@]}" "/DSOAK_BUILD=$1_$2" "${sources[@]}" \
        >"$work/build$1.$2.out" 2>&1 || build_failed "round $1's build of developer $2" "$work/build$1.$2.out"
    [ "$(ls "$folder"/obj/*.obj 2>/dev/null | wc -l)" -eq "$count" ] ||
        build_failed "round $1's build of developer $2 (objects missing)" "$work/build$1.$2.out"
}

echo "start: $(uptime)"
table "idle after the start"
for round in $(seq 1 "$rounds"); do
    start=$(now)
    builders=()
    for n in $(seq 1 "$developers"); do
        build "$round" "$n" &
        builders+=($!)
    done
    for pid in "${builders[@]}"; do wait "$pid" || exit 1; done
    line="round $round: $(since "$start") s, resident MB:"
    for n in $(seq 1 "$machines"); do line+=" $(figures "${agents[$((n - 1))]}" | cut -d' ' -f1)"; done
    echo "$line (load $(load))"
done
table "after $rounds rounds"
sleep "$idle"
table "after $idle s idle"
for n in $(seq 1 "$machines"); do
    read -r rss _ < <(figures "${agents[$((n - 1))]}")
    printf 'agent %d: %.1f MB idle after the start, %.1f MB after the rounds and the idle time (%.2f times)\n' \
        "$n" "${first_rss[$n]}" "$rss" "$(ratio "$rss" "${first_rss[$n]}")"
done
if [ "${QUARN_SOAK_MALLOC_STATS:-0}" = 1 ] && command -v gdb >/dev/null; then
    for n in $(seq 1 "$machines"); do
        lines=$(wc -l <"$work/agent$n.out")
        gdb -p "${agents[$((n - 1))]}" -batch -ex 'call (void) malloc_stats()' >/dev/null 2>&1 || true
        echo "agent $n's allocator:"
        tail -n +"$((lines + 1))" "$work/agent$n.out" | grep -E '^(Arena|system bytes|in use bytes|Total)' |
            grep -A2 -E '^Total' | sed 's/^/  /' || true
    done
fi
echo "developers $developers, rounds $rounds, sources $count per build, $slots build slots per agent"
echo "end: $(uptime)"
