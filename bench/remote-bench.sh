#!/usr/bin/env bash
# A cold build spread over a scheduler and two agents against one agent, beside
# the ceiling that the same compiles run directly reach.
#
#   bench/remote-bench.sh [<build directory>] [<sources>] [<runs>] [<workload>]
#
# Installs the build tree twice below a temporary root (one tree per agent, each
# with its own port, both with 4 build slots and a shared random secret) and
# writes <sources> (default 50) sources of the workload (default generated;
# heavy, unittest and quarn as in bench-common.sh) of uneven length: most
# compile in about two seconds, some take two to seven times as long, in no
# order of length (the quarn workload is Quarn's own sources as they are).
# Then, <runs> times each (default 3), taking turns at going first:
#   cluster:   the scheduler and the first agent pinned to cores 0-3, the second
#              agent to cores 4-7; the hook (started by the MSBuild stand-in,
#              pinned to cores 0-3 as the first agent's machine) builds every
#              source through the first agent, which the scheduler lets compile
#              on either agent;
#   one agent: the scheduler and the first agent alone, on cores 0-3, the hook
#              likewise;
#   direct:    clang-cl run on each source with the same options, as a user of
#              the bare compiler would (direct_command in bench-common.sh), in
#              the project's order, at the agents' compile priority (nice 10):
#              8 at a time on cores 0-7 and 4 at a time on cores 0-3; and the
#              same with the longest sources first.
# Every build through the hook is cold: each carries a define of its own, so no
# agent's cache holds any of its results. The services start afresh for each
# build. Prints every figure beside the one-minute load average at its end, the
# medians, the speed-up (one agent / cluster), the ceiling (4 cores / 8 cores
# direct) in both orders and the speed-up as a share of the ceiling in the
# project's order (target: at least 95 %), and the one-agent build against the
# same compiles run directly on its cores (target: at most 1.10). With
# QUARN_BENCH_ONLY="<what>..." only those builds run (cluster, one, direct8,
# direct4, longest8, longest4) and only their figures are printed; with
# QUARN_BENCH_LOGS=<folder>, every program logs at debug level and each build's
# logs are kept there (<build><run>.<program>.log), for bench/timeline.py.
# Each build through the hook also prints the processor time of the hook's
# children on the first agent's machine (its pre-processing, and whatever it
# compiled itself), the compile time of each agent's compilers, and, when the
# agents log at debug level (QUARN_BENCH_LOGS), the inputs sent to another
# agent and their mean size; the medians of these follow the others. Not run by
# CI.
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"
bench_setup remote-bench "${1:-build}"
runs="${3:-3}"
workload="${4:-generated}"
[ "$(nproc)" -ge 8 ] || { echo "remote-bench needs 8 cores" >&2; exit 1; }
first_cores=0-3
second_cores=4-7
all_cores=0-7
slots=4

# Weights in the project's order: half the sources 1, a quarter 2, the rest 3, 5
# or 7, spread so that long sources also come late.
weight_table=(1 1 1 1 1 1 1 1 1 1 2 2 2 2 2 3 3 3 5 7)
count="${2:-50}"
weights=()
for i in $(seq 1 "$count"); do
    weights+=("${weight_table[$((i * 11 % 20))]}")
done
write_workload "$workload" "$count" "${weights[@]}"
direct_command
longest_first=()
while read -r _ index; do
    longest_first+=("${sources[$index]}")
done < <(for index in "${!weights[@]}"; do echo "${weights[$index]} $index"; done | sort -k1,1nr -k2,2n)

root2="$work/root2"
bench_install "$root2"
secret="$(new_secret)"
scheduler_port=$(free_port)
agent_ports=("$(free_port)" "$(free_port)")
roots=("$root" "$root2")
for tree in "${roots[@]}"; do
    echo "<config><cluster_secret_key>$secret</cluster_secret_key></config>" >"$tree/opt/Quarn/bin/quarn-common.xml"
    write_agent_config "$tree" 127.0.0.1 "$scheduler_port" "$slots"
done

# start_services <agents> <name>: the scheduler and the first <agents> agents,
# their console logs in $work/<name>.scheduler.out and $work/<name>.agent<n>.out.
start_services() {
    local out="$work/$2.scheduler.out" n
    QUARN_PLATFORM_ROOT="$root" QUARN_SCHEDULER_ADDRESS=127.0.0.1 QUARN_SCHEDULER_PORT=$scheduler_port \
        QUARN_LOG_LEVEL="$(log_level information)" taskset -c "$first_cores" "$root/opt/Quarn/bin/quarn-scheduler" >"$out" 2>&1 &
    local scheduler=$!
    bench_pids+=("$scheduler")
    wait_for_text "$scheduler" "$out" "Listening on port" 1
    for n in $(seq 0 $(($1 - 1))); do
        local cores="$first_cores"
        [ "$n" -eq 0 ] || cores="$second_cores"
        QUARN_PLATFORM_ROOT="${roots[$n]}" QUARN_AGENT_ADDRESS=127.0.0.1 QUARN_AGENT_PORT=${agent_ports[$n]} \
            QUARN_LOG_LEVEL="$(log_level information)" taskset -c "$cores" "${roots[$n]}/opt/Quarn/bin/quarn-agent" \
            >"$work/$2.agent$((n + 1)).out" 2>&1 &
        bench_pids+=($!)
        wait_for_registered_agent $! "$work/$2.agent$((n + 1)).out"
    done
    wait_for_text "$scheduler" "$out" "Agent registered itself OK" "$1"
}
# hook_build <agents> <name>: one cold build through the hook with that many agents.
hook_build() {
    start_services "$1" "$2"
    rm -f "$project"/obj/*.obj "$root"/var/opt/Quarn/logs/quarn-cl.*
    local start
    start=$(now)
    # The subshell waits for the hook's tree: its children's time is the initiating machine's.
    (
        QUARN_PLATFORM_ROOT="$root" QUARN_AGENT_ADDRESS=127.0.0.1 QUARN_AGENT_PORT=${agent_ports[0]} \
            QUARN_LOG_LEVEL="$(log_level information)" taskset -c "$first_cores" "$standin" --hook "$hook" \
            --project "$project" --rsp "$work/bench.rsp" -- "${options[@]}" "/DBENCH_RUN=$2" "${sources[@]}" \
            >"$work/$2.hook.out" 2>"$work/$2.hook.err" || exit 1
        children_cpu "$BASHPID" >"$work/$2.hookcpu"
    ) || build_failed "the build $2" "$work/$2.hook.out" "$work/$2.hook.err" "$root"/var/opt/Quarn/logs/quarn-cl.*.log \
        "$work/$2".agent*.out
    since "$start" >"$work/time"
    # The agents' compilers, waited for by the agents (bench_pids: the scheduler, then the agents).
    local n
    for n in $(seq 1 "$1"); do children_cpu "${bench_pids[$n]}" >"$work/$2.agent$n.cpu"; done
    stop_bench_pids
    check_objects "the build $2"
    grep -h 'Totals : compile time' "$root"/var/opt/Quarn/logs/quarn-cl.*.log |
        sed -E 's/^QUARN : [0-9]+ [0-9:.]+ [A-Z] \[[0-9]+\] //' >"$work/$2.totals" || true
    cat "$root"/var/opt/Quarn/logs/quarn-cl.*.log >"$work/$2.hook.log"
    keep_log "$work/$2.hook.log" "$2.hook.log"
    keep_log "$work/$2.scheduler.out" "$2.scheduler.log"
    for n in $(seq 1 "$1"); do keep_log "$work/$2.agent$n.out" "$2.agent$n.log"; done
}
# cpu_note <name> <agents>: the processor seconds of the build's hook and agents,
# and the inputs sent to another agent.
cpu_note() {
    local note n
    note=", cpu: hook's children $(cat "$work/$1.hookcpu") s"
    for n in $(seq 1 "$2"); do note+=", agent $n compiles $(cat "$work/$1.agent$n.cpu") s"; done
    read -r inputs mean < <(input_bytes "$work/$1".agent*.out)
    [ "$inputs" -eq 0 ] || note+=", inputs sent $inputs of $mean bytes on average"
    echo "$note"
}

declare -A times hookcpu agentcpu
measure() {
    local what="$1" run="$2"
    case "$what" in
    cluster) hook_build 2 "cluster$run" ;;
    one) hook_build 1 "one$run" ;;
    direct8) direct_build "$all_cores" 8 "${sources[@]}" ;;
    direct4) direct_build "$first_cores" 4 "${sources[@]}" ;;
    longest8) direct_build "$all_cores" 8 "${longest_first[@]}" ;;
    longest4) direct_build "$first_cores" 4 "${longest_first[@]}" ;;
    esac
    times[$what]+="$(cat "$work/time") "
    local note=""
    [ "$what" != cluster ] || note=", compiles on agent 1: $(compiles "cluster$run" 1), on agent 2: $(compiles "cluster$run" 2)$(cpu_note "cluster$run" 2)"
    [ "$what" != one ] || note="$(cpu_note "one$run" 1)"
    if [ "$what" = cluster ] || [ "$what" = one ]; then
        hookcpu[$what]+="$(cat "$work/$what$run.hookcpu") "
        agentcpu[$what]+="$(cat "$work/$what$run".agent*.cpu | awk '{ s += $1 } END { printf "%.2f", s }') "
    fi
    printf 'run %s: %-9s %8s s  (load %s%s)\n' "$run" "$what" "$(cat "$work/time")" "$(load)" "$note"
}

echo "start: $(uptime)"
echo "weights in the project's order: ${weights[*]}"
read -r -a order <<<"${QUARN_BENCH_ONLY:-cluster one direct8 direct4 longest8 longest4}"
for run in $(seq 1 "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then
        for what in "${order[@]}"; do measure "$what" "$run"; done
    else
        for ((n = ${#order[@]} - 1; n >= 0; n--)); do measure "${order[$n]}" "$run"; done
    fi
done
echo "end: $(uptime)"
echo "the cluster builds' summaries:"
cat "$work"/cluster*.totals 2>/dev/null || true
echo "the one-agent builds' summaries:"
cat "$work"/one*.totals 2>/dev/null || true

m() { printf '%s\n' ${times[$1]:-} | median; }
for what in cluster one; do
    [ -z "${hookcpu[$what]:-}" ] ||
        echo "median cpu $what: hook's children (pre-processing) $(printf '%s\n' ${hookcpu[$what]} | median) s," \
            "agents' compiles $(printf '%s\n' ${agentcpu[$what]} | median) s"
done
measured() { [ -n "${times[$1]:-}" ]; }
if [ -n "${QUARN_BENCH_ONLY:-}" ]; then
    for what in "${order[@]}"; do echo "median $what: $(m "$what") s"; done
fi
echo "workload $workload, sources $count, options ${options[*]}, runs $runs, $slots build slots per agent"
measured cluster && measured one && measured direct4 && measured direct8 || exit 0
cluster=$(m cluster)
one=$(m one)
speedup=$(ratio "$one" "$cluster")
ceiling=$(ratio "$(m direct4)" "$(m direct8)")
echo "median cluster (2 agents, cores $first_cores and $second_cores): $cluster s"
echo "median one agent (cores $first_cores):                 $one s"
echo "speed-up one agent / cluster: $speedup"
echo "ceiling in the project's order: direct 4 jobs on cores $first_cores $(m direct4) s, 8 jobs on cores $all_cores $(m direct8) s, ratio $ceiling"
echo "speed-up / ceiling in the project's order: $(awk -v s="$speedup" -v c="$ceiling" 'BEGIN { printf "%.1f", 100 * s / c }') % (target >= 95 %)"
if measured longest4 && measured longest8; then
    ceiling_longest=$(ratio "$(m longest4)" "$(m longest8)")
    echo "ceiling longest first:          direct 4 jobs on cores $first_cores $(m longest4) s, 8 jobs on cores $all_cores $(m longest8) s, ratio $ceiling_longest"
    echo "speed-up / ceiling longest first:          $(awk -v s="$speedup" -v c="$ceiling_longest" 'BEGIN { printf "%.1f", 100 * s / c }') %"
fi
echo "one agent / direct 4 jobs on cores $first_cores: $(ratio "$one" "$(m direct4)") (target <= 1.10)"
