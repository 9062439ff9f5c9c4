#!/bin/bash
# Runs a program for `make run`. At a terminal the program becomes a job of its
# own in the terminal's foreground, so that Ctrl-C reaches the program alone
# and make does not report an interrupt of its own; Ctrl-Z still stops the
# whole `make run` as one job, and `fg` brings the program back. A program
# ended by Ctrl-C (status 130) counts as a normal end.
if [ ! -t 0 ]; then
  "$@"
  st=$?
else
  set -m
  "$@"
  st=$?
  # 148: the program was stopped (128 + SIGTSTP). Stop make's job too, and
  # when the shell continues it, continue the program in the foreground.
  while [ "$st" -eq 148 ] && [ -n "$(jobs -s)" ]; do
    kill -TSTP 0
    fg %+ >/dev/null
    st=$?
  done
fi
[ "$st" -eq 130 ] && exit 0
exit "$st"
