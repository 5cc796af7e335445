#!/usr/bin/env bash
# on_virtual_x.sh [--screen WxH] [--window-manager] [--panel N] COMMAND [ARG...]: runs COMMAND on a
# virtual X server of its own (1280x1024 unless --screen says otherwise, 24 bits) and answers its
# exit status. The server takes the first free display number itself and tells it through
# -displayfd, so tests started at once never pick the same display and need no lock: a test's time
# is never spent waiting for another test's server. Only clients holding the run's private cookie
# may connect. The server never resets when its last client leaves (-noreset): a program that
# connects while it resets is refused, and tests start programs while others come and go (a
# window looked for, a shot taken). --window-manager runs a window manager that frames windows, as a desktop does;
# --panel N makes it keep N pixels at the bottom of the screen clear, as a task bar would.
set -euo pipefail

screen=1280x1024
manager=""
panel=0
while [ $# -gt 0 ]; do
  case "$1" in
    --screen) screen="$2"; shift 2 ;;
    --window-manager) manager=yes; shift ;;
    --panel) panel="$2"; shift 2 ;;
    *) break ;;
  esac
done

work="$(mktemp -d "${TMPDIR:-/tmp}/halvane_x.XXXXXX")"
server=""
wm=""
finish() {
  if [ -n "$wm" ]; then
    kill -TERM "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
  fi
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM INT

cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
# The server reads every cookie of its file whatever display it names; the client's entry is
# written once the display number is known.
touch "$work/server" "$work/client"
xauth -q -f "$work/server" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
Xvfb -displayfd 3 -auth "$work/server" -nolisten tcp -noreset -screen 0 "${screen}x24" 3>"$work/display" \
  >"$work/server.log" 2>&1 &
server=$!

# Ready when the number and its newline are written; a loaded machine can take seconds.
display=""
for _ in $(seq 1 1200); do
  if [ "$(tail -c 1 "$work/display" | od -An -c | tr -d ' ')" = '\n' ]; then
    display="$(tr -d '\n' <"$work/display")"
    break
  fi
  if ! kill -0 "$server" 2>/dev/null; then
    break
  fi
  sleep 0.05
done
if [ -z "$display" ]; then
  echo "on_virtual_x.sh: the virtual X server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi

xauth -q -f "$work/client" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie"

if [ -n "$manager" ]; then
  # Its configuration, cache and log in the run's folder; its bottom margin is the panel's room.
  mkdir -p "$work/wm"
  cat >"$work/wm/rc.xml" <<RC
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>0</top><bottom>$panel</bottom><left>0</left><right>0</right></margins>
  <desktops><number>1</number></desktops>
</openbox_config>
RC
  DISPLAY=":$display" XAUTHORITY="$work/client" HOME="$work/wm" XDG_CONFIG_HOME="$work/wm" \
    XDG_CACHE_HOME="$work/wm" openbox --config-file "$work/wm/rc.xml" >"$work/wm.log" 2>&1 &
  wm=$!
  # Ready once it has announced itself on the root window.
  ready=""
  for _ in $(seq 1 600); do
    if DISPLAY=":$display" XAUTHORITY="$work/client" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null |
      grep -q 'window id'; then
      ready=yes
      break
    fi
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$ready" ]; then
    echo "on_virtual_x.sh: the window manager did not start:" >&2
    cat "$work/wm.log" >&2
    exit 1
  fi
fi

status=0
DISPLAY=":$display" XAUTHORITY="$work/client" "$@" || status=$?
exit "$status"
