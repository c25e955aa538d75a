#!/usr/bin/env bash
# Fails when a NOLINT comment in the tracked sources names no check, or names a check that
# .clang-tidy does not enable: such a comment silences nothing, or everything.
set -euo pipefail
cd "$(dirname "$0")/.."

enabled=$(clang-tidy --list-checks -- 2>/dev/null | sed -n 's/^    //p')
status=0
while IFS= read -r hit; do
  place=${hit%%:*}:$(cut -d: -f2 <<<"$hit")
  names=$(grep -o 'NOLINT\(NEXTLINE\|BEGIN\|END\)\?\(([^)]*)\)\?' <<<"$hit" || true)
  while IFS= read -r name; do
    [ -z "$name" ] && continue
    if [[ $name != *"("* ]]; then
      echo "$place: $name names no check" >&2
      status=1
      continue
    fi
    for check in $(sed 's/.*(\(.*\))/\1/; s/,/ /g' <<<"$name"); do
      if ! grep -qx -- "$check" <<<"$enabled"; then
        echo "$place: $check is not an enabled check" >&2
        status=1
      fi
    done
  done <<<"$names"
done < <(git ls-files '*.cpp' '*.hpp' | xargs grep -n 'NOLINT' || true)
exit $status
