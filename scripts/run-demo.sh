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

# The main job: the scheduler and the agent of this machine run from the
# installation, as the user quarn; the agent joins the scheduler's cluster and
# builds what the compiler hook hands it, as the scheduler assigns it. A real C
# and C++ code base (Quarn's own sources) is compiled through the hook twice, as
# MSBuild would; the second build is served from the agent's cache.
# The agent looks for the scheduler on its own address, at the default port.
export QUARN_SCHEDULER_ADDRESS=127.0.0.1 QUARN_SCHEDULER_PORT=5555
export QUARN_AGENT_ADDRESS=127.0.0.1 QUARN_AGENT_PORT="${QUARN_AGENT_PORT:-5556}"
export QUARN_DEMO_DIR="${QUARN_DEMO_DIR:-$(mktemp -d -t quarn-demo.XXXXXX)}"
mkdir -p "$QUARN_DEMO_DIR"
run_as_quarn() { setpriv --reuid=quarn --regid=quarn --init-groups "${QUARN_PLATFORM_ROOT:-}/opt/Quarn/bin/$1"; }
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
run_as_quarn quarn-scheduler >"$QUARN_DEMO_DIR/scheduler.out" 2>&1 &
scheduler=$!
agent=
trap 'kill $agent "$scheduler" 2>/dev/null; wait $agent "$scheduler" || true' EXIT
wait_for_log "$scheduler" "$QUARN_DEMO_DIR/scheduler.out" "Listening on port"
run_as_quarn quarn-agent >"$QUARN_DEMO_DIR/agent.out" 2>&1 &
agent=$!
# The hook uses the cluster once the agent has registered both its connections.
wait_for_log "$agent" "$QUARN_DEMO_DIR/agent.out" "Agent registered [for SchedulerClientStatus] with Scheduler OK"
wait_for_log "$agent" "$QUARN_DEMO_DIR/agent.out" "Agent registered [for SchedulerClientScheduledJobs] with Scheduler OK"
bash scripts/demo-build.sh "$build"
echo "==== The same sources again: every object from the agent's cache"
bash scripts/demo-build.sh "$build" | tail -n 1
grep -h 'Totals : compiles' "$QUARN_DEMO_DIR/summary.txt" | sed -E 's/^QUARN : [0-9]+ [0-9:.]+ [A-Z] \[[0-9]+\] //'
echo "Compilations the scheduler assigned to the agent: $(grep -c "Scheduler has assigned '" "$QUARN_DEMO_DIR/agent.out" || true)"
