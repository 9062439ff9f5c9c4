#!/bin/bash
# Compares two builds of the -sim programs on the same input: standard output,
# standard error (--board), the trace without its timestamps, the VCD without
# its timestamps, and the exit status, for a 100,000-line random script and
# every fuzz seed, at start levels 00, d0 and 04. For refactoring: a change
# that should alter no behaviour must print nothing here.
#   compare-builds.sh REF_DIR NEW_DIR     (each holding tirelku-sim, tirelkv-sim)
set -u
ref=$1
new=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk 'BEGIN { srand(7)
  split("f, ,o,r,c,x,i,h,?, ,F", letters, ",")
  for (i = 0; i < 100000; i++) {
    l = letters[1 + int(rand() * 11)]
    if (l == "r" || l == "i") v = int(rand() * 500) - 5
    else if (l == "c") v = sprintf("%x", int(rand() * 500))
    else if (l == "x") v = sprintf("%.3f", 5 + int(rand() * 500) / 25)
    else if (l == "o") v = sprintf("%.4f", (int(rand() * 500) - 5) / 100)
    else v = sprintf("%.6f", rand() * 30100 - 100)
    print l v
    if (i % 97 == 0) printf "x10.7\nr%d\n", 5 + int(rand() * 200)
  }
  print "q" }' >"$work/random"
inputs=("$work/random" fuzz/corpus/*)
differ=0
for prog in tirelku-sim tirelkv-sim; do
  for init in 00 d0 04; do
    for input in "${inputs[@]}"; do
      for side in ref new; do
        dir=$ref; [ "$side" = new ] && dir=$new
        "$dir/$prog" --port-init "$init" --board --trace "$work/$side.trace" --vcd "$work/$side.vcd" \
          <"$input" >"$work/$side.out" 2>"$work/$side.err"
        echo $? >"$work/$side.status"
        cut -d' ' -f2- "$work/$side.trace" >"$work/$side.trace.lines"
        grep -v '^#' "$work/$side.vcd" >"$work/$side.vcd.lines"
      done
      for part in out err status trace.lines vcd.lines; do
        if ! cmp -s "$work/ref.$part" "$work/new.$part"; then
          echo "differ: $prog --port-init $init < $input: $part"
          differ=1
        fi
      done
    done
  done
done
[ "$differ" = 0 ] && echo "compare-builds: ${#inputs[@]} inputs x 2 programs x 3 start levels: byte-equal"
exit $differ
