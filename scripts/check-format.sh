#!/usr/bin/env bash
# Fails when clang-format (the repo's .clang-format) would change a C++ source or
# header of the project, and names the files. Usage: scripts/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(find src tests fuzz bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
# clang-format takes longer to start than to check most files: each run checks
# a batch of files, one run per core; its diagnostics name the files it would change.
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 64 -P "$(nproc)" "$clang_format" --dry-run --Werror >/dev/null 2>"$report" || status=$?
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$report" |
  sort -u)
if ((${#unformatted[@]})); then
  echo "clang-format would change these files (run: clang-format -i <file>):"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  cat "$report"
  echo "clang-format failed (status $status)."
  exit 1
fi
echo "clang-format: ${#files[@]} files clean."
