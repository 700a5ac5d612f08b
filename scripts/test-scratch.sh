# Sourced by the test command: the scratch folder of one run of the tests.
#
# take_test_scratch makes a new folder <base>/quarn-test-run.XXXXXX (the base is
# QUARN_TEST_SCRATCH_BASE, /tmp by default), sets `scratch` to it and holds a
# lock (flock) on its file .owner.lock for as long as this shell or any process
# it started lives. Before that it removes the scratch folders of killed runs:
# those whose lock nobody holds. A folder whose lock is held belongs to a run
# that still lives, in this checkout or another, and is left alone. Sweeping and
# taking a new folder happen under one lock of the base (quarn-test-runs.lock),
# so that no sweep sees a new folder before its run holds it.

scratch_base="${QUARN_TEST_SCRATCH_BASE:-/tmp}"

# Removes the folder when no process holds its lock; a folder of the older
# scheme without a lock file goes once it is an hour old.
remove_test_scratch_if_dead() {
  local folder="$1" lock="$1/.owner.lock"
  if [ ! -e "$lock" ]; then
    if [ -n "$(find "$folder" -maxdepth 0 -mmin +60 2>/dev/null)" ]; then rm -rf "$folder"; fi
    return 0
  fi
  local fd
  exec {fd}<"$lock" || return 0
  if flock -n "$fd"; then rm -rf "$folder"; fi
  exec {fd}<&-
}

take_test_scratch() {
  local guard folder
  exec {guard}>>"$scratch_base/quarn-test-runs.lock"
  flock "$guard"
  for folder in "$scratch_base"/quarn-test-run.*; do
    if [ -d "$folder" ] && [ ! -L "$folder" ]; then remove_test_scratch_if_dead "$folder"; fi
  done
  scratch="$(mktemp -d "$scratch_base/quarn-test-run.XXXXXX")"
  # Held by every process of the run, which inherits the descriptor; the
  # system lets it go when the last of them ends, however it ends.
  exec {test_scratch_lock}>"$scratch/.owner.lock"
  flock -n "$test_scratch_lock"
  exec {guard}>&-
}
