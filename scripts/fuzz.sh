#!/usr/bin/env bash
# Runs the fuzz targets of the fuzz preset's build, in parallel, each for a bounded time.
#   scripts/fuzz.sh SECONDS [TARGET...]    (default: every target built)
# Each target starts from its seed corpus in fuzz/corpus/<target>; what it adds is kept in a
# scratch directory, not in the repository. Prints one line per target with its executions and
# fails when any target found a crash, leak, timeout or property failure; the input that did it is
# kept under the scratch directory (printed) for minimising into tests/fuzz_regressions/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
bin=build/fuzz/bin
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in "$bin"/*_fuzz; do targets+=("$(basename "$f" _fuzz)"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $bin: build the fuzz preset first" >&2; exit 1; }

scratch=${VANTORELL_FUZZ_SCRATCH:-$(mktemp -d "${TMPDIR:-/tmp}/vantorell-fuzz.XXXXXX")}
echo "scratch directory: $scratch" >&2
export scratch seconds bin

run_one() {
  local target=$1
  local dir=$scratch/$target
  mkdir -p "$dir/corpus" "$dir/artifacts"
  local status=0
  "$bin/${target}_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
    "$dir/corpus" "fuzz/corpus/$target" >"$dir/log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    printf '%-20s %12s executions  no findings\n' "$target" "${runs:-?}"
  else
    printf '%-20s %12s executions  FAILED (status %d): see %s\n' "$target" "${runs:-?}" \
      "$status" "$dir/log"
    ls "$dir/artifacts" >&2
  fi
  return "$status"
}
export -f run_one

jobs=$(nproc)
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
