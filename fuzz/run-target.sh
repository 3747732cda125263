#!/bin/sh
# Runs one fuzz target with a seed it prints first, so that a run can be repeated:
# TSR_FUZZ_SEED=<seed> repeats it (on the same corpus). Makes the target's own profile, data
# and cache folders (named by the test's environment) before it starts.
# Usage: run-target.sh <target> <libFuzzer arguments...>
set -eu
target="$1"
shift
seed="${TSR_FUZZ_SEED:-}"
if [ -z "$seed" ]; then
  # libFuzzer takes a seed from 1 to 2^32-1; 0 would make it choose one of its own.
  seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
  [ "$seed" -ne 0 ] || seed=1
fi
for dir in "${XDG_CONFIG_HOME:-}" "${XDG_DATA_HOME:-}" "${XDG_CACHE_HOME:-}"; do
  [ -z "$dir" ] || mkdir -p "$dir"
done
echo "$(basename "$target") seed $seed (repeat with TSR_FUZZ_SEED=$seed)"
exec "$target" -seed="$seed" "$@"
