#!/usr/bin/env bash
# Fails on an #include that climbs a layer: every file below src/ belongs to one
# layer, and each layer may include only the layers below it (the table in
# docs/architecture.md). The library's files get their layer from their source
# list in cmake/QuarnLayers.cmake (a header goes with its .cpp); headers without
# a .cpp and the programs' folders get theirs from the tables below.
#
#   scripts/check-layers.sh [<source folder>]   (default: src)
set -euo pipefail
cd "$(dirname "$0")/.."
src="${1:-src}"

declare -A layer_of_list=(
    [QUARN_PLATFORM_SOURCES]=platform
    [QUARN_FOUNDATION_SOURCES]=foundation
    [QUARN_CACHE_RECORD_SOURCES]=cache-records
    [QUARN_CACHE_SOURCES]=cache
    [QUARN_BUILD_MODEL_SOURCES]=build
    [QUARN_MESSAGES_SOURCES]=messages
    [QUARN_PROGRAM_SOURCES]=program
)
# Headers with no .cpp of their own.
declare -A layer_of_file=(
    [utils/CacheConstants.h]=cache-records
    [utils/CacheLog.h]=cache-records
    [utils/ProgramTexts.h]=program
)
# The folders' layers where no list or table names the file.
folder_layers=(
    "platform/ platform"
    "utils/Build/ build"
    "utils/Messages/ messages"
    "utils/ foundation"
    "scheduler/ scheduler"
    "agent/ agent"
    "hooks/quarn-cl/ hook"
    "monitor/ monitor"
    "tools/quarn-vs-solution-enabler/ enabler"
    "tools/msbuild-standin/ msbuild-standin"
    "tools/cl-standin/ cl-standin"
    "tools/default-config/ default-config"
)
# What each layer may include besides itself: the layers its row in
# docs/architecture.md names and the layers below those.
library="program messages build cache cache-records foundation platform"
below_program="program messages build cache-records foundation platform"
declare -A may_include=(
    [platform]=""
    [foundation]="platform"
    [cache-records]="foundation platform"
    [cache]="cache-records foundation platform"
    [build]="cache-records foundation platform"
    [messages]="build cache-records foundation platform"
    [program]="messages build cache-records foundation platform"
    [scheduler]="$library"
    [agent]="$library"
    [hook]="$below_program" # keys its jobs without the cache's database
    [monitor]="$below_program"
    [enabler]="$below_program"
    [msbuild-standin]="hook-command-line build"
    [cl-standin]="platform"
    [default-config]="foundation platform"
)
# Single files a layer may include from a layer it may not include as a whole.
declare -A single_files=(
    [hooks/quarn-cl/ClExeArgs.h]=hook-command-line
)

# The layers the cmake lists give, as "<path below src> <layer>" lines.
listed=$(awk '
    /^set\(QUARN_[A-Z_]+_SOURCES/ { list = $1; sub(/^set\(/, "", list); next }
    list != "" && /^\)/ { list = ""; next }
    list != "" && NF { print $1, list }
' cmake/QuarnLayers.cmake)
while read -r path list; do
    layer="${layer_of_list[$list]:-}"
    [ -n "$layer" ] || continue
    layer_of_file[$path]=$layer
    layer_of_file[${path%.cpp}.h]=$layer
done <<<"$listed"

# Sets `layer` to the layer of a path below src/ ("unknown" when none fits).
layer_of() {
    local path="$1" entry
    layer="${layer_of_file[$path]:-}"
    [ -z "$layer" ] || return 0
    for entry in "${folder_layers[@]}"; do
        if [[ "$path" == "${entry% *}"* ]]; then
            layer="${entry#* }"
            return 0
        fi
    done
    layer=unknown
}

allowed() {
    local from="$1" to="$2" included="$3" below
    [ "$from" = "$to" ] && return 0
    for below in ${may_include[$from]:-}; do
        [ "$below" = "$to" ] && return 0
        [ "$below" = "${single_files[$included]:-}" ] && return 0
    done
    return 1
}

failures=0
while IFS=: read -r file directive; do
    path="${file#"$src"/}"
    layer_of "$path"
    from=$layer
    included="${directive#*\"}"
    included="${included%%\"*}"
    # An include without a folder names a file beside the includer.
    [[ "$included" == */* ]] || included="${path%/*}/$included"
    [ -e "$src/$included" ] || continue
    layer_of "$included"
    if ! allowed "$from" "$layer" "$included"; then
        echo "$file includes $included: layer '$from' may not include layer '$layer'"
        failures=$((failures + 1))
    fi
done < <(grep -rHE --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src" | sort)

if [ "$failures" -gt 0 ]; then
    echo "$failures includes climb a layer (see docs/architecture.md)."
    exit 1
fi
echo "Every include keeps to its layer."
