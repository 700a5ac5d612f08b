#!/usr/bin/env bash
# The cost of the confinement of the compiles an agent runs for other agents.
#
#   bench/confinement-bench.sh [<build directory>] [<sources>] [<runs>]
#
# Installs the build tree below a temporary root, writes <sources> (default 50)
# sources of the heavy workload (bench-common.sh), pre-processes each with the
# toolset's cl.exe as the hook does, and hands the pre-processed files to
# ConfinementBench (bench/ConfinementBench.cpp): the set-up cost per launch,
# and the compiles of every file plain and confined, <runs> times each (default
# 3). Not run by CI.
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"
bench_setup confinement-bench "${1:-build}"
write_workload heavy "${2:-50}"
mkdir -p "$work/pre"
cd "$project"
pre_options=()
for option in "${options[@]}"; do
    [ "$option" = /Foobj/ ] || pre_options+=("$option")
done
for source in "${sources[@]}"; do
    "$cl" "${pre_options[@]}" /P "/Fi$work/pre/$source.i" "$source" >/dev/null
done
echo "pre-processed: $(du -sh "$work/pre" | cut -f1) in ${#sources[@]} files"
"$build/bench/ConfinementBench" "$cl" "$work/pre" "${3:-3}"
