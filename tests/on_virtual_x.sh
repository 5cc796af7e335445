#!/usr/bin/env bash
# on_virtual_x.sh COMMAND [ARG...]: runs COMMAND on a virtual X server of its own (1280x1024, 24 bits)
# and answers its exit status. The server takes the first free display number itself and tells it
# through -displayfd, so tests started at once never pick the same display and need no lock: a test's
# time is never spent waiting for another test's server. Only clients holding the run's private
# cookie may connect.
set -euo pipefail

work="$(mktemp -d /tmp/halvane_x.XXXXXX)"
server=""
finish() {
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
Xvfb -displayfd 3 -auth "$work/server" -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" \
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
status=0
DISPLAY=":$display" XAUTHORITY="$work/client" "$@" || status=$?
exit "$status"
