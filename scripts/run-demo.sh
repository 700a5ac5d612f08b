#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds and installs Quarn, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${QUARN_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_BUILD_BENCH=OFF
cmake --build "$build"
cmake --install "$build"
echo "Quarn is installed below /opt/Quarn and /var/opt/Quarn."

# The main job: a local cluster of the scheduler and two agents, each agent with
# its own installation and port, all running as the user quarn. The first agent
# runs from the installation below /opt/Quarn; the second from a copy of it
# installed below the demo directory (QUARN_PLATFORM_ROOT gives it its own
# configuration, cache, work and log directories), with the same cluster secret.
# A real C++ code base (the sources of Quarn's programs) is compiled through the
# hook of the first agent twice, as MSBuild would: the scheduler gives each
# compile to the agent that scores best, so the jobs spread over both agents, and
# the second build is served from their caches.
# The agents look for the scheduler on their own address, at the default port.
export QUARN_SCHEDULER_ADDRESS=127.0.0.1 QUARN_SCHEDULER_PORT=5555
export QUARN_AGENT_ADDRESS=127.0.0.1 QUARN_AGENT_PORT="${QUARN_AGENT_PORT:-5556}"
second_port="${QUARN_SECOND_AGENT_PORT:-5557}"
export QUARN_DEMO_DIR="${QUARN_DEMO_DIR:-$(mktemp -d -t quarn-demo.XXXXXX)}"
mkdir -p "$QUARN_DEMO_DIR"
# The services (user quarn) reach the second agent's installation through it.
chmod 755 "$QUARN_DEMO_DIR"
second_root="$QUARN_DEMO_DIR/second-agent"
DESTDIR="$second_root" cmake --install "$build" >"$QUARN_DEMO_DIR/second-agent-install.log"
# The cluster secret: the second agent shares the first one's common settings
# (never its agent identity, which its own dynamic file gets at its first start).
if [ -f /var/opt/Quarn/config/quarn-common.xml ]; then
    cp -p /var/opt/Quarn/config/quarn-common.xml "$second_root/var/opt/Quarn/config/quarn-common.xml"
fi

# Runs an installed program as quarn in place of the calling (background) shell,
# so that $! is the program itself.
exec_as_quarn() { exec setpriv --reuid=quarn --regid=quarn --init-groups "${QUARN_PLATFORM_ROOT:-}/opt/Quarn/bin/$1"; }
# Waits until the program (process $1, console log $2) has logged $3.
wait_for_log() {
    for _ in $(seq 600); do
        grep -qF "$3" "$2" && return 0
        kill -0 "$1" || { cat "$2" >&2; exit 1; }
        sleep 0.1
    done
    echo "run-demo: no '$3' in $2" >&2
    exit 1
}
# Waits until the agent (process $1, console log $2) has registered both its
# connections with the scheduler: the hook uses the cluster from then on.
wait_for_agent() {
    wait_for_log "$1" "$2" "Agent registered [for SchedulerClientStatus] with Scheduler OK"
    wait_for_log "$1" "$2" "Agent registered [for SchedulerClientScheduledJobs] with Scheduler OK"
}
services=()
stop_services() {
    [ "${#services[@]}" -gt 0 ] || return 0
    kill "${services[@]}" 2>/dev/null || true
    wait "${services[@]}" 2>/dev/null || true
}
trap stop_services EXIT
trap 'exit 130' INT TERM
first_out="$QUARN_DEMO_DIR/agent.out"
second_out="$QUARN_DEMO_DIR/second-agent.out"
exec_as_quarn quarn-scheduler >"$QUARN_DEMO_DIR/scheduler.out" 2>&1 &
services+=($!)
wait_for_log "$!" "$QUARN_DEMO_DIR/scheduler.out" "Listening on port"
exec_as_quarn quarn-agent >"$first_out" 2>&1 &
first=$!
services+=("$first")
(export QUARN_PLATFORM_ROOT="$second_root" QUARN_AGENT_PORT="$second_port" && exec_as_quarn quarn-agent) \
    >"$second_out" 2>&1 &
second=$!
services+=("$second")
wait_for_agent "$first" "$first_out"
wait_for_agent "$second" "$second_out"
echo "A local cluster: the scheduler at 127.0.0.1:$QUARN_SCHEDULER_PORT, agent 1 at 127.0.0.1:$QUARN_AGENT_PORT (the hook's)," \
    "agent 2 at 127.0.0.1:$second_port (below $second_root)"

# What the agents' logs say: compiles they ran and cache hits they served.
compiled() { grep -c "cl.exe returned with '" "$1" || true; }
cache_hits() { grep -c "Cache hit for '" "$1" || true; }
# $1: the title; $2-$5: compiles and cache hits of each agent before the build.
where_jobs_ran() {
    echo "==== $1: where the jobs ran, from the agents' logs"
    echo "agent 1 (port $QUARN_AGENT_PORT, the hook's): compiled $(($(compiled "$first_out") - $2)), cache hits $(($(cache_hits "$first_out") - $3))"
    echo "agent 2 (port $second_port): compiled $(($(compiled "$second_out") - $4)), cache hits $(($(cache_hits "$second_out") - $5))"
}
folders=(src/agent src/scheduler src/hooks src/tools)
bash scripts/demo-build.sh "$build" "${folders[@]}"
where_jobs_ran "First build" 0 0 0 0
before=("$(compiled "$first_out")" "$(cache_hits "$first_out")" "$(compiled "$second_out")" "$(cache_hits "$second_out")")
echo "==== The same sources again: every object from the agents' caches"
bash scripts/demo-build.sh "$build" "${folders[@]}" | tail -n 1
grep -h 'Totals : compiles' "$QUARN_DEMO_DIR/summary.txt" | sed -E 's/^QUARN : [0-9]+ [0-9:.]+ [A-Z] \[[0-9]+\] //'
where_jobs_ran "Second build" "${before[@]}"
echo "The agents' logs: $first_out and $second_out"
