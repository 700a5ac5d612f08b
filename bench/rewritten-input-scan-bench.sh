#!/usr/bin/env bash
# The scan of a received pre-processed input, alone (RewrittenInputScanBench).
#
#   bench/rewritten-input-scan-bench.sh [<build directory>] [<runs>]
#
# Pre-processes two sources on large standard headers (<regex>, <map>, <string>,
# <iostream>, ... and doctest.h where installed) with clang-cl
# "/E /clang:-frewrite-includes", the form another agent sends, joins them into
# one input of about 15 MB and times RewrittenInputScan::findInFile on it
# <runs> times (default 5): the median, and the verdict, which must be empty.
# Not run by CI.
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
bench="$build/bench/RewrittenInputScanBench"
[ -x "$bench" ] || { echo "no $bench: build the target RewrittenInputScanBench" >&2; exit 1; }
compiler="$(command -v clang-cl || ls -d /usr/lib/llvm-*/bin/clang-cl /usr/bin/clang-cl-* 2>/dev/null |
    sort -V -r | head -n 1)"
[ -n "$compiler" ] || { echo "clang-cl is not installed" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The host's C++ headers stand in for a toolset's: clang-cl is told them as system directories.
includes=()
while read -r directory; do
    includes+=("/imsvc$directory")
done < <(echo | c++ -E -x c++ -v - 2>&1 | sed -n '/#include <...> search starts here:/,/End of search list./p' |
    sed '1d;$d;s/^ *//')
doctest=""
[ -f /usr/include/doctest/doctest.h ] && doctest="#include <doctest/doctest.h>"
headers_one=(regex map string vector iostream algorithm unordered_map functional memory sstream fstream thread
    mutex future chrono random set deque list tuple variant optional filesystem numeric iomanip complex valarray bitset)
headers_two=(regex map unordered_set string_view iostream algorithm charconv shared_mutex condition_variable atomic
    array queue stack any locale cmath cstring cassert)
{
    echo "$doctest"
    printf '#include <%s>\n' "${headers_one[@]}"
    echo 'int one() { std::regex r("a+"); return std::regex_match("aaa", r) ? 1 : 0; }'
} >"$work/one.cpp"
{
    echo "$doctest"
    printf '#include <%s>\n' "${headers_two[@]}"
    echo 'int two() { std::map<int, int> m; return static_cast<int>(m.size()); }'
} >"$work/two.cpp"
for source in one two; do
    "$compiler" /nologo /EHsc /std:c++17 /X "${includes[@]}" /E /clang:-frewrite-includes "$work/$source.cpp" \
        >"$work/$source.i" 2>"$work/$source.err" || { cat "$work/$source.err" >&2; exit 1; }
done
cat "$work/one.i" "$work/two.i" >"$work/input.i"
echo "input: $(stat -c %s "$work/input.i") bytes"
QUARN_BENCH_INPUT="$work/input.i" "$bench" --benchmark_repetitions="$runs" \
    --benchmark_report_aggregates_only=true 2>&1 | grep -E 'verdict|_median'
