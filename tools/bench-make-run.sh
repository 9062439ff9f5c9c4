#!/bin/bash
# make run on a fresh clone, side by side with commit ae6bd90 (before the
# network ports): each tree's committed files copied anew and `make run` to
# the prompt and out (q), 3 pairs alternating, medians and their ratio.
# Target: at most 1.10 (a pair's own spread on a shared machine); a miss is
# exit status 1.
#   bench-make-run.sh
set -eu
ref_commit=ae6bd90
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! git -C "$here" cat-file -e "$ref_commit^{commit}" 2>/dev/null; then
  echo "bench-make-run: commit $ref_commit is not in this clone's history (a shallow clone?); skipped" >&2
  exit 0
fi
declare -A times
for _ in 1 2 3; do
  for side in ref new; do
    rm -rf "${work:?}/$side"
    mkdir -p "$work/$side"
    if [ "$side" = ref ]; then
      git -C "$here" archive "$ref_commit" | tar -x -C "$work/$side"
    else
      git -C "$here" archive HEAD | tar -x -C "$work/$side"
    fi
    t0=$(date +%s%N)
    (cd "$work/$side" && echo q | make run >/dev/null 2>&1)
    t1=$(date +%s%N)
    times[$side]+="$(( (t1 - t0) / 1000000 )) "
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
r=$(echo "${times[ref]}" | median)
n=$(echo "${times[new]}" | median)
awk -v r="$r" -v n="$n" 'BEGIN {
  ratio = n / r
  printf "make run on a fresh clone: ae6bd90 %.1f s, this build %.1f s, ratio %.2f (target at most 1.10)%s\n",
         r / 1000, n / 1000, ratio, ratio <= 1.10 ? "" : ": target missed"
  exit ratio <= 1.10 ? 0 : 1 }'
