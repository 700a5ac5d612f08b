#!/usr/bin/env bash
# Compile time through the hook against the same compiles run directly.
#
#   bench/hook-bench.sh [<build directory>] [<sources>] [<runs>]
#
# Installs the build tree below a temporary root, generates <sources> (default
# 40) C++ sources of about a second's compile each, and times, <runs> times each
# (default 5, alternating): the hook compiling them from one response file
# (started by the MSBuild stand-in, no agent listening), and the toolset's
# cl.exe run directly on each source with the same options and the same
# parallelism as the hook's compile pool (2 x cores) and at the hook's compile
# priority (below normal: nice 10). Prints the medians and their ratio
# (hook / direct). Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
count="${2:-40}"
runs="${3:-5}"
parallel=$((2 * $(nproc)))

work="$(mktemp -d -t quarn-hook-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
DESTDIR="$root" cmake --install "$build" >"$work/install.log" 2>&1
hook="$root/opt/Quarn/bin/quarn-cl_x64"
standin="$build/src/hooks/quarn-cl/msbuild-standin/quarn-msbuild-standin"
cl="$root/opt/Microsoft Visual Studio/2022/BuildTools/VC/Tools/MSVC/14.38.33130/bin/Hostx64/x64/cl.exe"
project="$work/project"
mkdir -p "$project/obj"

sources=()
for i in $(seq 1 "$count"); do
    cat >"$project/s$i.cpp" <<SOURCE
#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
template <int N> struct Work
{
    static int run(std::map<std::string, std::vector<int>>& m)
    {
        m[std::to_string(N)].push_back(N);
        return Work<N - 1>::run(m) + N;
    }
};
template <> struct Work<0>
{
    static int run(std::map<std::string, std::vector<int>>&) { return 0; }
};
int entry$i()
{
    std::regex r("(a+)(b*)c?[0-9]{2,}");
    std::map<std::string, std::vector<int>> m;
    std::ostringstream s;
    s << Work<150>::run(m);
    std::vector<std::string> v{s.str()};
    std::sort(v.begin(), v.end());
    return std::regex_search(v.front(), r) ? $i : 0;
}
SOURCE
    sources+=("s$i.cpp")
done
options=(/c /nologo /EHsc /W3 /Foobj/)

export QUARN_PLATFORM_ROOT="$root" QUARN_AGENT_ADDRESS=127.0.0.1 QUARN_AGENT_PORT=1 QUARN_LOG_LEVEL=warning
now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

hook_times=()
direct_times=()
hook_run() {
    rm -f "$project"/obj/*.obj
    local start
    start=$(now)
    "$standin" --hook "$hook" --project "$project" --rsp "$work/bench.rsp" -- "${options[@]}" "${sources[@]}" \
        >"$work/hook.out" 2>"$work/hook.err"
    hook_times+=("$(since "$start")")
    [ "$(ls "$project"/obj/*.obj | wc -l)" -eq "$count" ] || { echo "a hook run left objects missing" >&2; exit 1; }
}
direct_run() {
    rm -f "$project"/obj/*.obj
    local start
    start=$(now)
    (cd "$project" && printf '%s\n' "${sources[@]}" |
        xargs -P "$parallel" -I{} nice -n 10 "$cl" "${options[@]}" {} >"$work/direct.out" 2>&1)
    direct_times+=("$(since "$start")")
    [ "$(ls "$project"/obj/*.obj | wc -l)" -eq "$count" ] || { echo "a direct run left objects missing" >&2; exit 1; }
}
# The two take turns going first, so that neither gains from the other's caches.
for run in $(seq 1 "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then
        hook_run
        direct_run
    else
        direct_run
        hook_run
    fi
    echo "run $run: hook ${hook_times[-1]} s, direct ${direct_times[-1]} s"
done

hook_median=$(printf '%s\n' "${hook_times[@]}" | median)
direct_median=$(printf '%s\n' "${direct_times[@]}" | median)
echo "sources $count, parallelism $parallel, runs $runs"
echo "median hook   : $hook_median s"
echo "median direct : $direct_median s"
echo "ratio hook/direct : $(awk -v h="$hook_median" -v d="$direct_median" 'BEGIN { printf "%.3f", h / d }')"
