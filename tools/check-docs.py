#!/usr/bin/env python3
"""Checks sentences of the README and the man pages that a program can
check: the README's pyvisa comment against the simulator's SCPI answer, and
the options of each man page against its program's --help. Usage:
check-docs.py BUILD_DIR. Prints each mismatch; exit status 1 if there is one."""
import os
import re
import socket
import subprocess
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
build = sys.argv[1]
problems = []

# The README's pyvisa lines: "print(sg.query('Q'))  # ANSWER".
readme = open(os.path.join(root, "README.md"), encoding="utf-8").read()
# Only those that hang on no earlier line of the example: the range's ends.
queries = [q for q in re.findall(r"print\(sg\.query\('([^']+)'\)\)\s+# (\S+)", readme) if "MAX" in q[0]]
sim = subprocess.Popen([os.path.join(build, "tirelku-sim"), "--scpi", "0"], stdin=subprocess.PIPE,
                       stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
line = sim.stderr.readline()
while line and "scpi listening" not in line:
    line = sim.stderr.readline()
port = int(re.search(r":([0-9]+)\n", line).group(1))
with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
    for query, answer in queries:
        s.sendall((query + "\n").encode())
        got = b""
        while not got.endswith(b"\n"):
            got += s.recv(4096)
        if got.decode().strip() != answer:
            problems.append(f"README: {query} answers {got.decode().strip()}, not {answer}")
sim.terminate()  # with a network port, the end of console input does not end it
sim.wait(timeout=10)
if not queries:
    problems.append("README: no pyvisa query with its answer found")

# Every option of --help in the man page, and every option the man page
# gives (.B/.BI lines that start with \-\-) in --help.
for program in ("tirelku", "tirelku-sim", "tirelkv", "tirelkv-sim"):
    page = open(os.path.join(root, "man", program + ".1"), encoding="utf-8").read()
    # An option's item, or one named on its item with others (".BI \-\-rigctl ... "\fR, \fP\-\-scpi").
    items = re.findall(r"^\.BI? .*$", page, re.M)
    documented = {o.replace("\\-", "-")[2:] for item in items for o in re.findall(r"\\-\\-[a-z][a-z0-9\\-]*", item)}
    out = subprocess.run([os.path.join(build, program), "--help"], capture_output=True, text=True).stdout
    helped = set(re.findall(r"^\s+--([a-z][a-z0-9-]*)", out, re.M))
    for o in sorted(helped - documented):
        problems.append(f"{program}: --{o} is in --help, not in its man page")
    for o in sorted(documented - helped):
        problems.append(f"{program}: --{o} is in its man page, not in --help")

for p in problems:
    print(p)
if not problems:
    print(f"docs: {len(queries)} README answers, the man pages' options as --help gives them")
sys.exit(1 if problems else 0)
