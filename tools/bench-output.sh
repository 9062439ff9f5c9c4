#!/bin/bash
# The cost of console output, side by side with the build before output was
# written with the exit signals let in (commit e44231d): a 100,000-line script
# into a file and into a pipe, 7 runs each, alternating, medians and ratios.
# This build may take at most 0.60 of the reference's time (it took 0.44-0.65
# before the board model always listened); a miss is exit status 1.
#   bench-output.sh BUILD_DIR
# The reference is built once into BUILD_DIR/output-ref from the repository's
# own history.
set -eu
build=$1
ref_commit=e44231d
ref_dir=$build/output-ref
new=$build/tirelku-sim
if [ ! -x "$ref_dir/build/tirelku-sim" ]; then
  if ! git cat-file -e "$ref_commit^{commit}" 2>/dev/null; then
    echo "bench-output: commit $ref_commit is not in this clone's history (a shallow clone?); skipped" >&2
    exit 0
  fi
  rm -rf "$ref_dir"
  mkdir -p "$ref_dir/src"
  git archive "$ref_commit" | tar -x -C "$ref_dir/src"
  echo "building the reference ($ref_commit) in $ref_dir/ ..." >&2
  cmake -S "$ref_dir/src" -B "$ref_dir/build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$ref_dir/build.log" 2>&1
  cmake --build "$ref_dir/build" -j "${JOBS:-$(nproc)}" --target tirelku-sim >>"$ref_dir/build.log" 2>&1
fi
ref=$ref_dir/build/tirelku-sim
script=$(mktemp)
out=$(mktemp)
trap 'rm -f "$script" "$out"' EXIT
awk 'BEGIN { srand(1); for (i = 0; i < 100000; i++) {
       r = int(rand() * 6)
       if (r == 0) print "f700"; else if (r == 1) print "f700.5"; else if (r == 2) printf "f%.3f\n", 500 + rand() * 400
       else if (r == 3) print "c48"; else if (r == 4) print "o0"; else print "r107" }
     print "q" }' >"$script"
ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
declare -A times
for _ in 1 2 3 4 5 6 7; do
  for prog in ref new; do
    bin=$ref; [ "$prog" = new ] && bin=$new
    t0=$(ns); "$bin" <"$script" >"$out"; t1=$(ns)
    times[$prog-file]+="$(( (t1 - t0) / 1000 )) "
    t0=$(ns); "$bin" <"$script" | cat >/dev/null; t1=$(ns)
    times[$prog-pipe]+="$(( (t1 - t0) / 1000 )) "
  done
done
cmp -s "$out" <("$ref" <"$script") || { echo "bench-output: the two builds print different output" >&2; exit 1; }
target_max=0.60
missed=0
for target in file pipe; do
  r=$(echo "${times[ref-$target]}" | tr ' ' '\n' | grep . | median)
  n=$(echo "${times[new-$target]}" | tr ' ' '\n' | grep . | median)
  awk -v t="$target" -v r="$r" -v n="$n" -v max="$target_max" 'BEGIN {
    ratio = n / r
    printf "console output, 100000 lines into a %s: %s %.1f ms, this build %.1f ms, ratio %.2f (target at most %.2f)%s\n",
           t, "e44231d", r / 1000, n / 1000, ratio, max, ratio <= max ? "" : ": target missed"
    exit ratio <= max ? 0 : 1 }' || missed=1
done
exit $missed
