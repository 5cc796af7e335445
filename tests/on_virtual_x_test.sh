#!/usr/bin/env bash
# Run on the rig's virtual X server (tests/on_virtual_x.sh): the server must not reset when its
# last client leaves, or a program connecting meanwhile is refused. A reset clears the root
# window's properties, so a mark set by a client that then left must stay through every later
# client's coming and going.
set -euo pipefail
xprop -root -f HALVANE_RIG_MARK 8s -set HALVANE_RIG_MARK kept
for round in $(seq 1 10); do
  sleep 0.1
  seen=""
  # A server in its reset refuses the connection; try again, as the mark is what is in question.
  for _ in $(seq 1 20); do
    if seen="$(xprop -root HALVANE_RIG_MARK 2>&1)"; then break; fi
    sleep 0.05
  done
  case "$seen" in
    *'"kept"'*) ;;
    *) echo "round $round: the server reset when its last client left: $seen"; exit 1 ;;
  esac
done
