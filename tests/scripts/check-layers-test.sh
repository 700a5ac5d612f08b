#!/usr/bin/env bash
# The layer check passes on the sources as they are and fails on each planted
# include that climbs a layer, naming the file; an include within the rules passes.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
copy="$(mktemp -d -t quarn-layers.XXXXXX)"
trap 'rm -rf "$copy"' EXIT
check() { bash "$repo/scripts/check-layers.sh" "$copy/src" >"$copy/out" 2>&1; }

cp -r "$repo/src" "$copy/src"
check || { cat "$copy/out"; echo "FAILED: the sources as they are"; exit 1; }

# <file below src> <include> <climbs: 1 or 0>
cases=(
    "utils/Semaphores.cpp utils/Messages/MsgConnect.h 1"
    "utils/CacheEntry.cpp utils/Cache.h 1"
    "utils/Build/BuildSlot.cpp utils/Messages/MsgBase.h 1"
    "platform/Process.cpp utils/Logging.h 1"
    "agent/Builder.cpp scheduler/Scheduler.h 1"
    "monitor/MainFrame.cpp utils/Cache.h 1"
    "tools/quarn-vs-solution-enabler/SolutionEnabler.cpp hooks/quarn-cl/Builder.h 1"
    "hooks/quarn-cl/BuildPreProcTask.cpp utils/Cache.h 1"
    "agent/Builder.cpp utils/Cache.h 0"
    "hooks/quarn-cl/BuildPreProcTask.cpp utils/CacheKeyHash.h 0"
    "utils/ConnectCheck.cpp utils/Messages/MsgConnect.h 0"
)
failed=0
for row in "${cases[@]}"; do
    read -r file include climbs <<<"$row"
    rm -rf "$copy/src"
    cp -r "$repo/src" "$copy/src"
    echo "#include \"$include\"" >>"$copy/src/$file"
    status=0
    check || status=$?
    if [ "$climbs" = 1 ] && { [ "$status" -eq 0 ] || ! grep -qF "$file includes $include" "$copy/out"; }; then
        echo "FAILED: $file including $include was not refused"
        failed=1
    elif [ "$climbs" = 0 ] && [ "$status" -ne 0 ]; then
        cat "$copy/out"
        echo "FAILED: $file including $include was refused"
        failed=1
    fi
done
[ "$failed" -eq 0 ] && echo "layer check: every row as expected"
exit "$failed"
