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

# The main job: the agent of this machine runs from the installation, as the
# user quarn, and builds what the compiler hook hands it. A real C and C++ code
# base (Quarn's own sources) is compiled through the hook twice, as MSBuild
# would; the second build is served from the agent's cache.
export QUARN_AGENT_ADDRESS=127.0.0.1 QUARN_AGENT_PORT="${QUARN_AGENT_PORT:-5556}"
export QUARN_DEMO_DIR="${QUARN_DEMO_DIR:-$(mktemp -d -t quarn-demo.XXXXXX)}"
mkdir -p "$QUARN_DEMO_DIR"
setpriv --reuid=quarn --regid=quarn --init-groups "${QUARN_PLATFORM_ROOT:-}/opt/Quarn/bin/quarn-agent" >"$QUARN_DEMO_DIR/agent.out" 2>&1 &
agent=$!
trap 'kill "$agent" 2>/dev/null; wait "$agent" || true' EXIT
for _ in $(seq 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$QUARN_AGENT_PORT") 2>/dev/null && break
    kill -0 "$agent" || { cat "$QUARN_DEMO_DIR/agent.out" >&2; exit 1; }
    sleep 0.1
done
bash scripts/demo-build.sh "$build"
echo "==== The same sources again: every object from the agent's cache"
bash scripts/demo-build.sh "$build" | tail -n 1
grep -h 'Totals : compiles' "$QUARN_DEMO_DIR/summary.txt" | sed -E 's/^QUARN : [0-9]+ [0-9:.]+ [A-Z] \[[0-9]+\] //'
