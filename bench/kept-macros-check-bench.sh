#!/usr/bin/env bash
# The hook's own reading of a pre-processed source, alone (KeptMacrosCheckBench).
#
#   bench/kept-macros-check-bench.sh [<build directory>] [<sources>]
#
# Writes <sources> (default 9) sources of the unittest workload (bench-common.sh:
# doctest unit tests, whose framework uses __COUNTER__; all but the main source), pre-processes each with
# clang-cl "/E /clang:-frewrite-includes", as the hook's road with the macros
# kept does, and times KeptMacrosCheck::find and the cache key's digest over
# them: the milliseconds of one pass over every source, and each verdict,
# which must be empty. Not run by CI.
set -euo pipefail
build="${1:-build}"
count="${2:-9}"
bench="$build/bench/KeptMacrosCheckBench"
[ -x "$bench" ] || { echo "no $bench: build the target KeptMacrosCheckBench" >&2; exit 1; }
compiler="$(command -v clang-cl || ls -d /usr/lib/llvm-*/bin/clang-cl /usr/bin/clang-cl-* 2>/dev/null |
    sort -V -r | head -n 1)"
[ -n "$compiler" ] || { echo "clang-cl is not installed" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The workload's functions write into `project` and list what they wrote in `sources`.
# shellcheck disable=SC2034
project="$work"
# shellcheck source=bench/unittest-workload.sh
source "$(dirname "$0")/unittest-workload.sh"
write_unittest_sources "$count"

# The host's C++ headers stand in for a toolset's: clang-cl is told them as system directories.
includes=()
while read -r directory; do
    includes+=("/imsvc$directory")
done < <(echo | c++ -E -x c++ -v - 2>&1 | sed -n '/#include <...> search starts here:/,/End of search list./p' |
    sed '1d;$d;s/^ *//')
inputs=()
# The framework's main source needs a Windows SDK's headers, which the host has not.
# shellcheck disable=SC2154
for source in "${sources[@]:1}"; do
    "$compiler" /nologo /EHsc /std:c++17 /X "${includes[@]}" /E /clang:-frewrite-includes "$work/$source" \
        >"$work/$source.i" 2>"$work/$source.err" || { cat "$work/$source.err" >&2; exit 1; }
    inputs+=("$work/$source.i")
done
echo "inputs: ${#inputs[@]}, $(cat "${inputs[@]}" | wc -c) bytes"
QUARN_BENCH_INPUTS="$(IFS=:; echo "${inputs[*]}")" "$bench" 2>&1 | grep -E 'verdict|checkKeptMacros|hashPreProcessedText'
