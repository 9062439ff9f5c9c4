#!/usr/bin/env python3
"""What a re-tune costs, counted rather than timed, against a budget kept in
the repository (tests/cost-budget.txt).

Each case runs tirelku-sim on a fixed 10,000-line script and counts what does
not depend on how busy the machine is: instructions (valgrind's cachegrind),
clock reads (calls to clock_gettime, counted by callgrind) and system calls
(strace -c -f), the last two per re-tune. A figure more than 10 % above its
budget fails; one well below it is reported so the budget can be lowered.

Instruction counts belong to one compiler, C library and valgrind: the budget
has one column per platform (Debian release and architecture). On a platform
without a column the figures are printed and the check is skipped.

  cost-check.py BUILD_DIR            check against the budget
  cost-check.py BUILD_DIR --print    print the figures in the budget's form
"""
import os
import platform
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BUDGET = os.path.join(HERE, "..", "tests", "cost-budget.txt")
TOLERANCE = 1.10  # above budget x this fails
SKIP = 77  # ctest's SKIP_RETURN_CODE for this test

SCRIPT_LINES = 10000

# name: the options the case adds to tirelku-sim
CASES = {
    # Plain console: the port is a latch and nothing else.
    "console": [],
    # With network ports open (no client): the board model runs for the
    # snapshot, the tap keeps the writes, the program's wait watches the ports.
    "network": ["--rigctl", "127.0.0.1:0", "--scpi", "127.0.0.1:0"],
    # The --board report: a line per transfer pulse.
    "board": ["--board"],
}


def script():
    """The same lines every time: a small linear congruential generator
    rather than awk's or Python's random, whose sequences differ by version."""
    state = 1
    lines = []

    def rand(n):
        nonlocal state
        state = (state * 1103515245 + 12345) % 2**31
        return state % n

    for _ in range(SCRIPT_LINES):
        r = rand(6)
        if r == 0:
            lines.append("f700")
        elif r == 1:
            lines.append("f700.5")
        elif r == 2:
            lines.append("f%d.%03d" % (500 + rand(400), rand(1000)))
        elif r == 3:
            lines.append("c48")
        elif r == 4:
            lines.append("o0")
        else:
            lines.append("r107")
    lines.append("q")
    return "\n".join(lines) + "\n"


def run(argv, stdin_path):
    with open(stdin_path, "rb") as stdin:
        p = subprocess.run(argv, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"})
    return p.returncode, p.stderr.decode(errors="replace")


def instructions(program, opts, stdin_path, work):
    out = os.path.join(work, "cachegrind.out")
    rc, err = run(["valgrind", "--tool=cachegrind", "--cache-sim=no", "--cachegrind-out-file=" + out,
                   program] + opts, stdin_path)
    m = re.search(r"I\s+refs:\s+([\d,]+)", err)
    if rc != 0 or not m:
        raise RuntimeError("cachegrind run failed (status %d):\n%s" % (rc, err[-2000:]))
    return int(m.group(1).replace(",", ""))


def clock_reads(program, opts, stdin_path, work):
    """Calls to clock_gettime from anywhere in the program, from callgrind's
    call counts (a vDSO call makes no system call for strace to see)."""
    out = os.path.join(work, "callgrind.out")
    rc, err = run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, program] + opts, stdin_path)
    if rc != 0:
        raise RuntimeError("callgrind run failed (status %d):\n%s" % (rc, err[-2000:]))
    names = {}
    calls = 0
    callee = None
    with open(out) as f:
        for line in f:
            m = re.match(r"c?fn=\((\d+)\)(?: (.*))?", line)
            if m:
                if m.group(2):
                    names[m.group(1)] = m.group(2).strip()
                callee = names.get(m.group(1)) if line.startswith("cfn=") else None
                continue
            if line.startswith("calls=") and callee and callee.startswith("clock_gettime"):
                calls += int(line.split("=")[1].split()[0])
                callee = None
    return calls


def system_calls(program, opts, stdin_path, work):
    out = os.path.join(work, "strace.out")
    rc, err = run(["strace", "-c", "-f", "-o", out, program] + opts, stdin_path)
    if rc != 0:
        raise RuntimeError("strace run failed (status %d):\n%s" % (rc, err[-2000:]))
    with open(out) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3])
    raise RuntimeError("no total in strace's summary")


def platform_key():
    release = "unknown"
    try:
        with open("/etc/os-release") as f:
            info = dict(l.rstrip("\n").split("=", 1) for l in f if "=" in l)
        release = info.get("ID", "linux").strip('"') + info.get("VERSION_ID", "").strip('"').split(".")[0]
    except OSError:
        pass
    return release + "-" + platform.machine()


def read_budget():
    """Lines of 'platform case figure value'; '#' starts a comment."""
    budget = {}
    with open(BUDGET) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if len(line) == 4:
                budget[(line[0], line[1], line[2])] = float(line[3])
    return budget


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.join(sys.argv[1], "tirelku-sim")
    printing = "--print" in sys.argv[2:]
    retunes = SCRIPT_LINES + 1  # every line, and q once more
    key = platform_key()
    figures = []
    with tempfile.TemporaryDirectory() as work:
        stdin_path = os.path.join(work, "script")
        with open(stdin_path, "w") as f:
            f.write(script())
        for case, opts in CASES.items():
            figures.append((case, "instructions", instructions(program, opts, stdin_path, work)))
            figures.append((case, "clock-reads-per-retune",
                            round(clock_reads(program, opts, stdin_path, work) / retunes, 3)))
            figures.append((case, "syscalls-per-retune",
                            round(system_calls(program, opts, stdin_path, work) / retunes, 3)))
    if printing:
        for case, figure, value in figures:
            print(key, case, figure, value)
        return 0
    budget = read_budget()
    if not any(k[0] == key for k in budget):
        for case, figure, value in figures:
            print("%s %s %s %s" % (key, case, figure, value))
        print("cost-check: no budget for %s in %s; figures above, check skipped" % (key, BUDGET))
        return SKIP
    failed = False
    for case, figure, value in figures:
        limit = budget.get((key, case, figure))
        if limit is None:
            print("%-8s %-24s %14s  (no budget)" % (case, figure, value))
            failed = True
            continue
        ratio = value / limit if limit else (0 if value == 0 else float("inf"))
        # A figure of none (no clock read at all) allows a few, not 10 % of none.
        over = value > limit * TOLERANCE and value - limit >= 1
        verdict = "OVER BUDGET" if over else ("below budget: lower it" if ratio < 0.8 and value - limit <= -1 else "")
        print("%-8s %-24s %14s  budget %14s  ratio %.3f  %s" % (case, figure, value, limit, ratio, verdict))
        failed = failed or over
    print("cost-check: %s (%s, budget in tests/cost-budget.txt, at most %d %% above)" %
          ("over budget" if failed else "within budget", key, round((TOLERANCE - 1) * 100)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
