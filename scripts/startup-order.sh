#!/usr/bin/env bash
# Writes apps/vantorell_reconciler/startup_order.txt: the functions a run of each subcommand
# executes, by their symbol names, as valgrind's callgrind records them. The static link places
# those functions first and together, so a run touches a few pages of code instead of pages
# spread over the whole program. Run it after a change that moves much code, on a default build:
#   scripts/startup-order.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

program=${1:-build/default}/bin/vantorell-reconciler
[ -x "$program" ] || { echo "no $program: build the default preset first" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantorell-order.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

runs=("" demo itc bank join dpdp dedup xbrl vacuum "dpdp --pan=X" "vacuum --path=X")
for k in "${!runs[@]}"; do
  # shellcheck disable=SC2086 # each run is a list of arguments
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$scratch/run.$k" \
    "$program" ${runs[$k]} >/dev/null 2>&1
done
grep -h -E '^c?fn=\([0-9]+\) ' "$scratch"/run.* | sed -E 's/^c?fn=\([0-9]+\) //' |
  grep -v -E '^(0x[0-9a-f]+|\(below main\).*)$' | LC_ALL=C sort -u >"$scratch/executed"

# Valgrind's CPU lacks some of the real one's features, so the C library's string functions
# ran in another of their variants, and the SHA extension path not at all: every variant of an
# executed string function goes in, and the extension path's functions too.
nm --defined-only "$program" | awk '{print $3}' >"$scratch/defined"
families=$(sed -n -E 's/^__(mem|str|stp|wcs|wmem|rawmem)([a-z]*)_(avx|evex|sse|erms).*/\1\2/p' \
  "$scratch/executed" | LC_ALL=C sort -u)
{
  cat "$scratch/executed"
  for family in $families; do grep -E "^__${family}_(avx|evex|sse|erms)" "$scratch/defined"; done
  grep -E 'sha256_one_block_extension|digest_lanes' "$scratch/defined"
} | LC_ALL=C sort -u >apps/vantorell_reconciler/startup_order.txt  # one symbol a line
wc -l apps/vantorell_reconciler/startup_order.txt
