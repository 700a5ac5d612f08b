#!/usr/bin/env bash
# Compiles the project's own src/ through the installed compiler hook, as MSBuild
# would: one response file per source directory (MSBuild uses one per project),
# through the MSBuild stand-in, and shows the hook's build summary.
#
#   scripts/demo-build.sh [<build directory> [<source folder>...]]
#
# The source folders (default: src) are compiled with their sub-folders.
# The build directory (default $QUARN_BUILD_DIR or build/release) holds the
# MSBuild stand-in. The hook runs from the installation ($QUARN_PLATFORM_ROOT/opt/Quarn/bin).
# Objects and response files go below $QUARN_DEMO_DIR (default: a new temporary directory).
# QUARN_DEMO_OPTIONS adds options to every compile.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
build="${1:-${QUARN_BUILD_DIR:-build/release}}"
shift || true
folders=("${@:-src}")
standin="$build/src/hooks/quarn-cl/msbuild-standin/quarn-msbuild-standin"
hook="${QUARN_PLATFORM_ROOT:-}/opt/Quarn/bin/quarn-cl_x64"
demo="${QUARN_DEMO_DIR:-$(mktemp -d -t quarn-demo.XXXXXX)}"
mkdir -p "$demo"
[ -x "$standin" ] || { echo "demo-build: MSBuild stand-in not found at $standin (build first)" >&2; exit 1; }
[ -x "$hook" ] || { echo "demo-build: hook not installed at $hook" >&2; exit 1; }

# The options every project shares: those the build of Quarn itself uses.
# The language standard with /std:, which other agents accept (they refuse /clang:).
common=(/c /nologo /EHsc /std:c++17 /W3 "/I$repo/src" "/I$(cd "$build" && pwd)/src/generated" /DPOCO_ENABLE_CPP11 /DPOCO_ENABLE_CPP14
    /DPOCO_HAVE_FD_EPOLL /DPOCO_OS_FAMILY_UNIX /DPOCO_UNBUNDLED '/DQUARN_VERSION_TEXT=\"2.0.2.1\"'
    /D_REENTRANT /D_THREAD_SAFE)
read -r -a demo_options <<<"${QUARN_DEMO_OPTIONS:-}"
common+=("${demo_options[@]}")
wx_flags=()
if command -v wx-config >/dev/null 2>&1; then
    read -r -a wx_flags <<<"$(wx-config --cxxflags 2>/dev/null | tr ' ' '\n' | grep -E '^-(I|D)' | tr '\n' ' ')"
fi

summary="$demo/summary.txt"
: >"$summary"
sources_total=0
objects_total=0
failed=0
echo "Compiling ${folders[*]} of $repo through $hook (work in $demo)"
while IFS= read -r directory; do
    relative="${directory#"$repo"/}"
    mapfile -t sources < <(find "$directory" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.c' \) | sort)
    [ "${#sources[@]}" -gt 0 ] || continue
    name="${relative//\//_}"
    objects="$demo/obj/$name"
    mkdir -p "$objects" "$demo/tlog/$name"
    extra=()
    [[ "$relative" == src/monitor* ]] && extra=("${wx_flags[@]}")
    echo "==== $relative (${#sources[@]} sources)"
    status=0
    # As MSBuild does: the project's build runs in its folder (here the build's
    # own) with an intermediate directory relative to it, so that the same
    # options, and so the same cache keys, build each time into another folder.
    "$standin" --hook "$hook" --project "$demo" --rsp "$demo/$name.rsp" \
        --env "TRACKER_INTERMEDIATE=$demo/tlog/$name" -- \
        "${common[@]}" "${extra[@]}" "/Foobj/$name/" "${sources[@]}" 2>"$demo/$name.log" || status=$?
    grep -E '^QUARN : .*(Quarn Build Summary|JobItem |Totals|Quarn Build Cluster)' "$demo/$name.log" >>"$summary" || true
    built=$(find "$objects" -name '*.obj' | wc -l)
    sources_total=$((sources_total + ${#sources[@]}))
    objects_total=$((objects_total + built))
    [ "$status" -eq 0 ] || failed=$((failed + 1))
done < <(for folder in "${folders[@]}"; do find "$repo/$folder" -type d; done | sort)

echo
echo "==== Build summaries of the hook"
sed -E 's/^QUARN : [0-9]+ [0-9:.]+ [A-Z] \[[0-9]+\] //' "$summary"
echo
echo "Sources: $sources_total, objects: $objects_total, failed projects: $failed"
[ "$failed" -eq 0 ] && [ "$objects_total" -eq "$sources_total" ]
