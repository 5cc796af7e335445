#!/usr/bin/env bash
# Run on a virtual X server (tests/on_virtual_x.sh): starts bin/halvane with private home and XDG
# folders, waits for its window titled "Halvane 3.1", keeps a shot of it, ends it with SIGTERM and
# checks that it exits 0 after writing its start-up profile.
set -euo pipefail
halvane="$1"
shots="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/e2e_halvane_start.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$shots" "$work/home" "$work/config" "$work/state" "$work/data"

HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" \
QT_QPA_PLATFORM=xcb bash -c '
  set -u
  "$1" & pid=$!
  window=""
  for _ in $(seq 1 300); do
    # a window exists a moment before it is mapped: take the first one that is viewable
    window=""
    for w in $(xwininfo -root -tree 2>/dev/null | grep "\"Halvane 3.1\"" | awk "{print \$1}" || true); do
      xwininfo -id "$w" 2>/dev/null | grep -q "Map State: IsViewable" && { window=$w; break; }
    done
    [ -n "$window" ] && break
    kill -0 $pid 2>/dev/null || { echo "halvane ended before its window showed"; exit 3; }
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no window titled Halvane 3.1"; kill -KILL $pid; exit 4; }
  xwininfo -id "$window" | grep -q "Map State: IsViewable" || { echo "window not viewable"; kill -KILL $pid; exit 5; }
  sleep 0.5
  xwd -silent -id "$window" -out "$2/shot.xwd" && xwdtopnm "$2/shot.xwd" 2>/dev/null | pnmtopng > "$3/halvane_start.png"
  kill -TERM $pid
  status=0
  wait $pid || status=$?
  echo "halvane exit status: $status"
  exit $status
' _ "$halvane" "$work" "$shots"

profile="$work/config/Velkor/Halvane 3.1/startup.xml"
[ -s "$profile" ] || { echo "no start-up profile at $profile"; exit 6; }
[ "$(stat -c %a "$profile")" = "600" ] || { echo "start-up profile is not private"; exit 7; }
[ -s "$shots/halvane_start.png" ] || { echo "no shot kept"; exit 8; }
