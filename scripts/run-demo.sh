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

# The main job: a local cluster of the installed scheduler and two agents, all
# running as the user quarn, through which the C++ sources of Quarn's programs
# are compiled twice with the first agent's hook, as MSBuild would; it checks
# that the jobs spread over both agents and that the second build is served
# from their caches (see scripts/demo-cluster.sh).
exec bash scripts/demo-cluster.sh "$build"
