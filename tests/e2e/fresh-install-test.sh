#!/usr/bin/env bash
# The README's install and main job on a machine that never had Quarn: no
# account or group quarn, no data folders, no units (tests/support/fresh-machine.sh
# makes one in namespaces of its own, leaving the host's accounts, folders and
# ports as they are).
#
#   tests/e2e/fresh-install-test.sh <build directory>
#
# Installs with a plain `cmake --install` as root, checks the layout that
# docs/linux.md states, then builds through two agents running as quarn, the
# hook once as root and once as a developer of the group, and checks that the
# session folder is shared with the agents' account, that the second agent
# compiled, and that the rebuild is all cache hits. Exits 77 (skipped) where
# the namespaces cannot be made.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: fresh-install-test.sh <build directory>}" && pwd)"
skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

if [ -z "${QUARN_FRESH_SCRATCH:-}" ]; then
    command -v getfacl >/dev/null || skip "getfacl (package acl) is missing"
    exec bash "$repo/tests/support/fresh-machine.sh" -- bash "$0" "$build"
fi
scratch="$QUARN_FRESH_SCRATCH"
getent passwd quarn >/dev/null && fail "the account quarn is still there"
getent group quarn >/dev/null && fail "the group quarn is still there"

echo "==== cmake --install $build"
cmake --install "$build" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; fail "the install failed"; }

# The layout of docs/linux.md: <path> <owner:group> <mode>.
layout=(
    "/var/opt/Quarn root:quarn 2750"
    "/var/opt/Quarn/config root:quarn 2750"
    "/var/opt/Quarn/config/quarn-common.xml root:quarn 640"
    "/var/opt/Quarn/config/quarn-agent.xml root:quarn 640"
    "/var/opt/Quarn/config/quarn-scheduler.xml root:quarn 640"
    "/var/opt/Quarn/config/quarn-monitor.xml root:quarn 640"
    "/var/opt/Quarn/config/quarn-cl.xml root:quarn 640"
    "/var/opt/Quarn/config/quarn-agent.dynamic.xml quarn:quarn 640"
    "/var/opt/Quarn/config/quarn-cluster-secret.xml quarn:quarn 600"
    "/var/opt/Quarn/logs quarn:quarn 3770"
    "/var/opt/Quarn/work-temp quarn:quarn 3770"
    "/var/opt/Quarn/cache quarn:quarn 2750"
    "/etc/systemd/system/quarn-agent.service root:root 644"
    "/etc/systemd/system/quarn-scheduler.service root:root 644"
)
for row in "${layout[@]}"; do
    read -r path expected_owner expected_mode <<<"$row"
    actual="$(stat -c '%U:%G %a' "$path" 2>/dev/null)" || fail "$path is missing"
    [ "$actual" = "$expected_owner $expected_mode" ] || fail "$path is $actual, not $expected_owner $expected_mode"
done
[ "$(id -gn quarn)" = quarn ] || fail "the user quarn is not in the group quarn"
echo "The layout is as docs/linux.md states"

# A developer of the group, who builds with a strict umask.
useradd --no-create-home --home-dir /nonexistent --groups quarn quarn-developer

# While the builds run, the access list of the first session folder of each.
work=/var/opt/Quarn/work-temp
acl_log="$scratch/session-acl.txt"
(
    for _ in $(seq 6000); do
        for folder in "$work"/*-*-*-*-*/; do
            [ -d "$folder" ] || continue
            owner="$(stat -c %U "$folder" 2>/dev/null)" || continue
            grep -q "^# owner: $owner$" "$acl_log" 2>/dev/null && continue
            getfacl -p "$folder" >>"$acl_log" 2>/dev/null || true
        done
        sleep 0.05
    done
) &
watcher=$!
trap 'kill "$watcher" 2>/dev/null || true' EXIT

echo "==== The main job, the first build by root, the second by quarn-developer"
demo="$scratch/demo"
QUARN_DEMO_DIR="$demo" QUARN_DEMO_BUILD_USERS="root quarn-developer" \
    bash "$repo/scripts/demo-cluster.sh" "$build" src/tools/cl-standin src/tools/msbuild-standin \
    src/tools/default-config ||
    {
        tail -n 30 "$demo"/*.out "$demo"/*-build/*.log 2>/dev/null || true
        fail "the main job failed"
    }
kill "$watcher" 2>/dev/null || true

for owner in root quarn-developer; do
    grep -q "^# owner: $owner$" "$acl_log" || fail "no session folder of $owner was seen"
done
grep -c "^user:quarn:rwx" "$acl_log" | grep -qx 2 ||
    { cat "$acl_log"; fail "a session folder is not shared with the account quarn"; }
if grep -h "Access to file denied\|failed to create output directory" "$demo"/*.out; then
    fail "an agent could not reach a session's files"
fi
echo "PASSED: the fresh install builds through both agents as quarn"
