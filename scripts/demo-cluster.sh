#!/usr/bin/env bash
# The main job on an installed Quarn: a local cluster of the installed scheduler
# and two agents, all running as the user quarn, through which the given source
# folders are compiled twice with the first agent's hook. Exits non-zero, with
# the reason, when the cluster did not do what it says: when the second agent
# compiled nothing in the first build, when the agents' compiles do not add up
# to the sources, when the second build is not all cache hits, or when an
# object is missing.
#
#   scripts/demo-cluster.sh <build directory> [<source folder>...]
#
# The build directory holds the MSBuild stand-in; the source folders (default:
# Quarn's own src/agent, src/scheduler, src/hooks, src/tools) are compiled
# with their sub-folders. The first agent runs from the installation below
# /opt/Quarn; the second from a copy installed below the demo directory
# (QUARN_PLATFORM_ROOT gives it its own configuration, cache, work and log
# directories) with the same cluster secret and its own port. Each build writes
# its objects into a folder of its own; a define of this run's own makes the
# first build start from empty caches, whatever the installation's cache holds.
#
# QUARN_DEMO_DIR: where everything goes (default: a new temporary directory).
# QUARN_DEMO_BUILD_USERS: the users who run the hook for the first and the
#   second build (default: "root root"; a developer must be in the group quarn).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wait-for-output.sh
build="${1:-${QUARN_BUILD_DIR:-build/release}}"
shift || true
folders=("$@")
[ "${#folders[@]}" -gt 0 ] || folders=(src/agent src/scheduler src/hooks src/tools)
read -r -a build_users <<<"${QUARN_DEMO_BUILD_USERS:-root root}"
[ "${#build_users[@]}" -eq 2 ] || { echo "run-demo: QUARN_DEMO_BUILD_USERS names two users" >&2; exit 64; }

# The agents look for the scheduler on their own address, at the default port.
export QUARN_SCHEDULER_ADDRESS=127.0.0.1 QUARN_SCHEDULER_PORT=5555
export QUARN_AGENT_ADDRESS=127.0.0.1 QUARN_AGENT_PORT="${QUARN_AGENT_PORT:-5556}"
second_port="${QUARN_SECOND_AGENT_PORT:-5557}"
export QUARN_DEMO_DIR="${QUARN_DEMO_DIR:-$(mktemp -d -t quarn-demo.XXXXXX)}"
mkdir -p "$QUARN_DEMO_DIR"
# The services (user quarn) and the developers reach the demo's files through it.
chmod 755 "$QUARN_DEMO_DIR"
second_root="$QUARN_DEMO_DIR/second-agent"
DESTDIR="$second_root" cmake --install "$build" >"$QUARN_DEMO_DIR/second-agent-install.log"
# The cluster secret: the second agent shares the first one's common settings
# and secret (never its agent identity, which its own dynamic file gets at its
# first start).
for name in quarn-common.xml quarn-cluster-secret.xml; do
    cp -p "/var/opt/Quarn/config/$name" "$second_root/var/opt/Quarn/config/$name"
done
# The services of this demo run as quarn, whoever installed the copy.
chown -R quarn:quarn "$second_root/var/opt/Quarn"

fail() {
    echo "run-demo: FAILED: $*" >&2
    exit 1
}
# Runs an installed program as quarn in place of the calling (background) shell,
# so that $! is the program itself.
exec_as_quarn() { exec setpriv --reuid=quarn --regid=quarn --init-groups "${QUARN_PLATFORM_ROOT:-}/opt/Quarn/bin/$1"; }
# waited <status> <console log>: fails unless the wait that returned <status>
# (scripts/wait-for-output.sh) saw what it waited for.
waited() {
    case "$1" in
    0) ;;
    1)
        cat "$2" >&2
        fail "$(basename "$2" .out) ended before it logged '$awaited'"
        ;;
    *) fail "no '$awaited' in $2" ;;
    esac
}
# Waits until the program (process $1, console log $2) has logged $3.
wait_for_log() {
    local status=0
    wait_for_output "$1" "$2" "$3" || status=$?
    waited "$status" "$2"
}
# Waits until the agent (process $1, console log $2) has registered both its
# connections with the scheduler.
wait_for_agent() {
    local status=0
    wait_for_registration "$1" "$2" || status=$?
    waited "$status" "$2"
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
count() { grep -c "$2" "$1" || true; }
compiled() { count "$1" "cl.exe returned with '"; }
cache_hits() { count "$1" "Cache hit for '"; }
counts() { echo "$(compiled "$first_out") $(cache_hits "$first_out") $(compiled "$second_out") $(cache_hits "$second_out")"; }
# The run's own define: the first build's objects are in no cache yet.
QUARN_DEMO_OPTIONS="/DQUARN_DEMO_RUN=$(date +%s%N)"
export QUARN_DEMO_OPTIONS

# Builds the folders as the user $2 into $QUARN_DEMO_DIR/$1; sets `sources`,
# `objects` and, from the agents' logs, the build's compiles and cache hits of
# each agent (c1 h1 c2 h2).
run_build() {
    local name="$1" user="$2" before status=0
    read -r -a before <<<"$(counts)"
    mkdir -p "$QUARN_DEMO_DIR/$name"
    [ "$user" = root ] || chown "$user" "$QUARN_DEMO_DIR/$name"
    local command=(env QUARN_DEMO_DIR="$QUARN_DEMO_DIR/$name" QUARN_DEMO_OPTIONS="$QUARN_DEMO_OPTIONS"
        bash scripts/demo-build.sh "$build" "${folders[@]}")
    [ "$user" = root ] || command=(setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups "${command[@]}")
    "${command[@]}" >"$QUARN_DEMO_DIR/$name.out" 2>&1 || status=$?
    local after
    read -r -a after <<<"$(counts)"
    c1=$((after[0] - before[0])) h1=$((after[1] - before[1]))
    c2=$((after[2] - before[2])) h2=$((after[3] - before[3]))
    read -r sources objects < <(sed -nE 's/^Sources: ([0-9]+), objects: ([0-9]+).*/\1 \2/p' "$QUARN_DEMO_DIR/$name.out")
    if [ "$status" -ne 0 ] || [ "${objects:-0}" -ne "${sources:-1}" ]; then
        tail -n 40 "$QUARN_DEMO_DIR/$name.out" >&2
        fail "$name: the build failed or left objects missing (${objects:-0} objects of ${sources:-?} sources)"
    fi
}
# $1: the title, $2: the build's folder.
where_jobs_ran() {
    echo "==== $1 ($sources sources, the hook run by $3): where the jobs ran, from the agents' logs"
    echo "agent 1 (port $QUARN_AGENT_PORT, the hook's): compiled $c1, cache hits $h1"
    echo "agent 2 (port $second_port): compiled $c2, cache hits $h2"
    grep -h 'Totals : ' "$QUARN_DEMO_DIR/$2/summary.txt" | sed -E 's/^QUARN : [0-9]+ [0-9:.]+ [A-Z] \[[0-9]+\] //' || true
}

echo "Compiling ${folders[*]} through the hook of agent 1 (work in $QUARN_DEMO_DIR)"
started=$(date +%s)
run_build first-build "${build_users[0]}"
where_jobs_ran "First build" first-build "${build_users[0]}"
[ "$c2" -gt 0 ] || fail "the second agent compiled nothing in the first build"
[ $((c1 + c2)) -eq "$sources" ] ||
    fail "the agents compiled $((c1 + c2)) of the first build's $sources sources (the hook built the others itself)"

echo "==== The same sources again: every object from the agents' caches"
run_build second-build "${build_users[1]}"
where_jobs_ran "Second build" second-build "${build_users[1]}"
if [ $((h1 + h2)) -ne "$sources" ] || [ $((c1 + c2)) -ne 0 ]; then
    fail "the second build had $((h1 + h2)) cache hits and $((c1 + c2)) compiles for $sources sources"
fi
echo "Both builds took $(($(date +%s) - started)) s. The agents' logs: $first_out and $second_out"
