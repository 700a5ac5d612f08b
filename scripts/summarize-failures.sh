#!/usr/bin/env bash
# Prints, in a few short lines, where each failed CTest test of a build tree
# failed: its name, the test case that was running, and each failed check with
# the lines GoogleTest gives it (expected and actual values), cut to a screen
# width. The test command prints it last, so that even the tail of its output
# says what broke; the whole output of each test stays in
# Testing/Temporary/LastTest.log.
#
#   summarize-failures.sh <build dir>
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk -v width=240 -v context=6 '
  function cut(line) { return length(line) > width ? substr(line, 1, width) "..." : line }
  /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; n = 0; running = ""; left = 0; next }
  /^\[ RUN      \] / { running = $0 }
  / Failure$/ || /^unknown file: Failure/ { left = context + 1 }
  left > 0 { kept[++n] = cut($0); left-- }
  /^Test Failed\./ {
    print "FAILED " cut(name)
    if (running != "") print "  in " cut(running)
    if (n == 0) print "  (no failed check printed: a crash or the time bound; see the log)"
    for (i = 1; i <= n && i <= 40; i++) print "  " kept[i]
  }
' "$log"
