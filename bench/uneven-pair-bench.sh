#!/usr/bin/env bash
# Two agents on separate machines (network namespaces): an uneven pair against
# the first machine alone, over a plain link and over a slow one; or an even
# pair against the same compiles run directly on the cores of both.
#
#   sudo bench/uneven-pair-bench.sh [<build directory>] [<sources>] [<runs>] [<slow rate>]
#   sudo QUARN_PAIR_MODE=even bench/uneven-pair-bench.sh [<build directory>] [<sources>] [<runs>]
#
# Three machines as network namespaces of the bench's own on a bridge (in a
# fourth namespace, so that the machine's own network is never touched), with an
# installed tree each: the scheduler (10.77.0.1), agent 1 with the hook
# (10.77.0.2) and agent 2 (10.77.0.3), each pinned to its cores. Cache off.
# QUARN_PAIR_MODE (default uneven) chooses the machines, the workload and the
# builds compared:
#   uneven: the scheduler on core 3, agent 1 with 2 build slots and the hook on
#       cores 0-1, agent 2 with 1 build slot on core 2; <sources> (default 12)
#       heavy sources (bench-common.sh), each pre-processing to megabytes. Then,
#       <runs> times each (default 3), taking turns at going first:
#         alone: the scheduler and agent 1;
#         plain: the scheduler and both agents, links unbounded;
#         slow:  the same with agent 2's link bounded to <slow rate> (default
#                1mbit) both ways (tc tbf on either end of its veth pair);
#       and prints the two ratios against agent 1 alone (targets: plain at most
#       0.75, slow at most 1.05).
#   even: two machines of two build slots each: the scheduler, agent 1 and the
#       hook on cores 0-1, agent 2 on cores 2-3; <sources> (default 40)
#       unit-test sources on a single-header test framework (the unittest
#       workload of bench-common.sh), whose pre-processed text is large. Then,
#       <runs> times each (default 3), taking turns at going first:
#         plain:  the scheduler and both agents, links unbounded;
#         direct: clang-cl run on each source with the same options, as a user
#                 of the bare compiler would (direct_command in
#                 bench-common.sh), 4 at a time (both agents' slots) on cores
#                 0-3 (both agents' cores), at the agents' compile priority;
#       and prints the ratio plain / direct (target: below 1.0).
# These change a mode's defaults:
#   QUARN_PAIR_WORKLOAD=<workload>: generated, heavy, unittest or quarn;
#   QUARN_PAIR_SLOTS="<agent 1> <agent 2>": the agents' build slots;
#   QUARN_PAIR_CORES="<scheduler> <agent 1> <agent 2>": each machine's cores
#       (taskset lists; the hook runs on agent 1's, the direct build on both
#       agents' with as many compiles at a time as both have slots);
# and QUARN_BENCH_OPTIONS adds compiler options, as for every bench. Every build
# through the hook is cold (a define of its own per build) and every service
# starts afresh. Prints each figure, the compiles each agent ran, the medians
# and the ratios. With QUARN_BENCH_LOGS=<folder>, every program logs at debug
# level and each build's logs are kept there, for bench/timeline.py. Needs root
# (ip netns, tc), taskset and 4 cores. Not run by CI; run it on a quiet
# machine.
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"
[ "$(id -u)" -eq 0 ] || { echo "uneven-pair-bench needs root (network namespaces, tc)" >&2; exit 1; }
[ "$(nproc)" -ge 4 ] || { echo "uneven-pair-bench needs 4 cores" >&2; exit 1; }
command -v tc >/dev/null || { echo "uneven-pair-bench needs tc (iproute2)" >&2; exit 1; }
mode="${QUARN_PAIR_MODE:-uneven}"
case "$mode" in
uneven)
    defaults=(heavy "2 1" "3 0-1 2" 12)
    order=(alone plain slow)
    ;;
even)
    defaults=(unittest "2 2" "0-1 0-1 2-3" 40)
    order=(plain direct)
    ;;
*)
    echo "unknown QUARN_PAIR_MODE '$mode' (uneven or even)" >&2
    exit 1
    ;;
esac
workload="${QUARN_PAIR_WORKLOAD:-${defaults[0]}}"
read -r -a agent_slots <<<"${QUARN_PAIR_SLOTS:-${defaults[1]}}"
read -r -a cores <<<"${QUARN_PAIR_CORES:-${defaults[2]}}"
[ "${#agent_slots[@]}" -eq 2 ] || { echo "QUARN_PAIR_SLOTS names the slots of two agents" >&2; exit 1; }
[ "${#cores[@]}" -eq 3 ] || { echo "QUARN_PAIR_CORES names the cores of three machines" >&2; exit 1; }
bench_setup uneven-pair-bench "${1:-build}"
count="${2:-${defaults[3]}}"
runs="${3:-3}"
slow_rate="${4:-1mbit}"
write_workload "$workload" "$count"
write_workload_options=("${options[@]}")
direct_cores="${cores[1]},${cores[2]}"
direct_jobs=$((agent_slots[0] + agent_slots[1]))
direct_command

prefix="quarn-bench-$$"
machines=(scheduler agent1 agent2)
addresses=(10.77.0.1 10.77.0.2 10.77.0.3)
ns() { echo "$prefix-$1"; }
in_ns() {
    local name="$1"
    shift
    ip netns exec "$(ns "$name")" "$@"
}

net_cleanup() {
    local name
    for name in bridge "${machines[@]}"; do
        ip netns del "$(ns "$name")" 2>/dev/null || true
    done
}
cleanup_all() {
    stop_bench_pids
    net_cleanup
    bench_cleanup
}
trap cleanup_all EXIT

net_setup() {
    ip netns add "$(ns bridge)"
    in_ns bridge ip link set lo up
    in_ns bridge ip link add br0 type bridge
    in_ns bridge ip link set br0 up
    local n
    for n in "${!machines[@]}"; do
        ip netns add "$(ns "${machines[$n]}")"
        in_ns "${machines[$n]}" ip link set lo up
        ip -n "$(ns "${machines[$n]}")" link add eth0 type veth peer name "port$n" netns "$(ns bridge)"
        in_ns "${machines[$n]}" ip addr add "${addresses[$n]}/24" dev eth0
        in_ns "${machines[$n]}" ip link set eth0 up
        in_ns bridge ip link set "port$n" master br0
        in_ns bridge ip link set "port$n" up
    done
}
# link_of_agent2 <rate>|plain: bounds agent 2's link both ways, or lifts the bound.
link_of_agent2() {
    local side name device
    for side in "agent2 eth0" "bridge port2"; do
        read -r name device <<<"$side"
        in_ns "$name" tc qdisc del dev "$device" root 2>/dev/null || true
        [ "$1" = plain ] || in_ns "$name" tc qdisc add dev "$device" root tbf rate "$1" burst 32kbit latency 400ms
    done
}

net_setup
roots=("$root" "$work/root2" "$work/root3")
bench_install "${roots[1]}"
bench_install "${roots[2]}"
secret="$(new_secret)"
scheduler_port=7001
agent_port=7002
slots=(0 "${agent_slots[@]}")
for n in 0 1 2; do
    tree="${roots[$n]}"
    echo "<config><cluster_secret_key>$secret</cluster_secret_key><cache><enabled>false</enabled></cache></config>" \
        >"$tree/opt/Quarn/bin/quarn-common.xml"
    [ "$n" -eq 0 ] && continue
    write_agent_config "$tree" "${addresses[0]}" "$scheduler_port" "${slots[$n]}"
done

# start_services <agents> <name>: the scheduler and the first <agents> agents, each in its namespace
# (started as commands, not through in_ns, so that the pid kept is the service's own).
start_services() {
    local out="$work/$2.scheduler.out" n
    QUARN_PLATFORM_ROOT="${roots[0]}" QUARN_SCHEDULER_ADDRESS="${addresses[0]}" QUARN_SCHEDULER_PORT=$scheduler_port \
        QUARN_LOG_LEVEL="$(log_level information)" ip netns exec "$(ns scheduler)" taskset -c "${cores[0]}" \
        "${roots[0]}/opt/Quarn/bin/quarn-scheduler" >"$out" 2>&1 &
    local scheduler=$!
    bench_pids+=("$scheduler")
    wait_for_text "$scheduler" "$out" "Listening on port" 1
    for n in $(seq 1 "$1"); do
        QUARN_PLATFORM_ROOT="${roots[$n]}" QUARN_AGENT_ADDRESS="${addresses[$n]}" QUARN_AGENT_PORT=$agent_port \
            QUARN_LOG_LEVEL="$(log_level information)" ip netns exec "$(ns "${machines[$n]}")" taskset -c "${cores[$n]}" \
            "${roots[$n]}/opt/Quarn/bin/quarn-agent" >"$work/$2.agent$n.out" 2>&1 &
        bench_pids+=($!)
        wait_for_registered_agent $! "$work/$2.agent$n.out"
    done
    wait_for_text "$scheduler" "$out" "Agent registered itself OK" "$1"
}
# hook_build <agents> <name>: one cold build through agent 1's hook.
hook_build() {
    start_services "$1" "$2"
    rm -f "$project"/obj/*.obj "${roots[1]}"/var/opt/Quarn/logs/quarn-cl.*
    local start
    start=$(now)
    QUARN_PLATFORM_ROOT="${roots[1]}" QUARN_AGENT_ADDRESS="${addresses[1]}" QUARN_AGENT_PORT=$agent_port \
        QUARN_LOG_LEVEL="$(log_level information)" in_ns agent1 taskset -c "${cores[1]}" "$standin" --hook \
        "${roots[1]}/opt/Quarn/bin/quarn-cl_x64" --project "$project" --rsp "$work/bench.rsp" -- \
        "${write_workload_options[@]}" "/DBENCH_RUN=$2" "${sources[@]}" >"$work/$2.hook.out" 2>"$work/$2.hook.err" ||
        build_failed "the build $2" "$work/$2.hook.out" "$work/$2.hook.err" \
            "${roots[1]}"/var/opt/Quarn/logs/quarn-cl.*.log "$work/$2".agent*.out
    since "$start" >"$work/time"
    stop_bench_pids
    check_objects "the build $2"
    cat "${roots[1]}"/var/opt/Quarn/logs/quarn-cl.*.log >"$work/$2.hook.log"
    keep_log "$work/$2.hook.log" "$2.hook.log"
    keep_log "$work/$2.scheduler.out" "$2.scheduler.log"
    local n
    for n in $(seq 1 "$1"); do keep_log "$work/$2.agent$n.out" "$2.agent$n.log"; done
}

declare -A times
measure() {
    local what="$1" run="$2" note=""
    case "$what" in
    alone)
        link_of_agent2 plain
        hook_build 1 "alone$run"
        ;;
    plain)
        link_of_agent2 plain
        hook_build 2 "plain$run"
        ;;
    slow)
        link_of_agent2 "$slow_rate"
        hook_build 2 "slow$run"
        ;;
    direct) direct_build "$direct_cores" "$direct_jobs" "${sources[@]}" ;;
    esac
    times[$what]+="$(cat "$work/time") "
    [ "$what" = alone ] || [ "$what" = direct ] || note=", compiles on agent 1: $(compiles "$what$run" 1), on agent 2: $(compiles "$what$run" 2)"
    printf 'run %s: %-6s %8s s  (load %s%s)\n' "$run" "$what" "$(cat "$work/time")" "$(load)" "$note"
}

echo "start: $(uptime)"
for run in $(seq 1 "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then
        for what in "${order[@]}"; do measure "$what" "$run"; done
    else
        for ((n = ${#order[@]} - 1; n >= 0; n--)); do measure "${order[$n]}" "$run"; done
    fi
done
echo "end: $(uptime)"
m() { printf '%s\n' ${times[$1]} | median; }
slots_text() { if [ "$1" -eq 1 ]; then echo "1 slot"; else echo "$1 slots"; fi; }
echo "$mode pair, $workload workload, sources $count, options ${write_workload_options[*]}, runs $runs," \
    "build slots ${agent_slots[*]}, cores: scheduler ${cores[0]}, agent 1 and the hook ${cores[1]}, agent 2 ${cores[2]}"
case "$mode" in
uneven)
    echo "median agent 1 alone ($(slots_text "${agent_slots[0]}")):          $(m alone) s"
    echo "median with agent 2 ($(slots_text "${agent_slots[1]}")), plain link: $(m plain) s," \
        "$(ratio "$(m plain)" "$(m alone)") of agent 1 alone (target <= 0.75)"
    echo "median with agent 2 at $slow_rate:        $(m slow) s," \
        "$(ratio "$(m slow)" "$(m alone)") of agent 1 alone (target <= 1.05)"
    echo "for bench/scale-model.py: the hook's totals of the alone builds:"
    grep -h 'Totals : compile time' "$work"/alone*.hook.log | sed -E 's/^QUARN : [0-9]+ [0-9:.]+ [A-Z] \[[0-9]+\] //' || true
    ;;
even)
    echo "median both agents, plain link:                      $(m plain) s"
    echo "median clang-cl directly, $direct_jobs at a time on cores $direct_cores: $(m direct) s"
    echo "both agents / direct: $(ratio "$(m plain)" "$(m direct)") (target < 1.0)"
    ;;
esac
