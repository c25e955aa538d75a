#!/usr/bin/env bash
# Writes apps/vantorell_reconciler/startup_order.txt: the functions a run of each subcommand
# executes, by their symbol names, as valgrind's callgrind records them. The static link places
# those functions first and together, in this order, so a run touches a few pages of code instead
# of pages spread over the whole program: first what every run executes, then the string
# functions' variants, the SHA extension path, the masker's AVX-512 paths and the clustering's
# CPU paths (the real CPU runs them, valgrind's does not), then the rest grouped by the runs that
# execute them, so each subcommand's own functions lie together. Run it after a change that moves
# much code, on a default build:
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
  grep -h -E '^c?fn=\([0-9]+\) ' "$scratch/run.$k" | sed -E 's/^c?fn=\([0-9]+\) //' |
    grep -v -E '^(0x[0-9a-f]+|\(below main\).*)$' | LC_ALL=C sort -u >"$scratch/executed.$k"
done
nm --defined-only "$program" | awk '{print $3}' | LC_ALL=C sort -u >"$scratch/defined"

python3 - "$scratch" "${#runs[@]}" >apps/vantorell_reconciler/startup_order.txt <<'PYTHON'
import re
import sys

scratch, run_count = sys.argv[1], int(sys.argv[2])
runs_of = {}  # symbol -> the runs that executed it
for k in range(run_count):
    with open("%s/executed.%d" % (scratch, k)) as f:
        for name in f.read().split():
            runs_of.setdefault(name, set()).add(k)
with open(scratch + "/defined") as f:
    defined = f.read().split()

# Valgrind's CPU lacks some of the real one's features, so the C library's string functions ran
# in another of their variants, and the SHA extension path, the masker's AVX-512 paths and the
# clustering's counts by the CPU's popcount and vector instructions not at all: every variant of
# an executed string function goes in, and those paths' functions too.
variant = re.compile(r"^__((?:mem|str|stp|wcs|wmem|rawmem)[a-z]*)_(?:avx|evex|sse|erms)")
families = {m.group(1) for m in map(variant.match, runs_of) if m}
real_cpu = sorted(name for name in defined
                  if ((m := variant.match(name)) and m.group(1) in families)
                  or re.search(r"sha256_one_block_extension|digest_lanes|count_postings_by_(cpu|vectors)"
                               r"|mask_phone_wide|identifier_seed_wide",
                               name))

every_run = sorted(name for name, runs in runs_of.items() if len(runs) == run_count)
# The rest: the most widely executed first, the functions of one set of runs together.
others = sorted((name for name, runs in runs_of.items() if len(runs) < run_count),
                key=lambda name: (-len(runs_of[name]), sorted(runs_of[name]), name))
seen = set()
for name in every_run + real_cpu + others:  # one symbol a line
    if name not in seen:
        seen.add(name)
        print(name)
PYTHON
wc -l apps/vantorell_reconciler/startup_order.txt
