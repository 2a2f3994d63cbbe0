#!/usr/bin/env bash
# Runs a command with an X display for the OpenGL suites: the caller's DISPLAY
# when it has one, else a private Xvfb that ends with the command. Xvfb picks
# its own free display number, so runs started side by side never share one.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] || ! command -v Xvfb >/dev/null; then
  exec "$@"
fi
displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$displayfile"' EXIT
for _ in $(seq 1 100); do
  [ -s "$displayfile" ] && break
  sleep 0.05
done
number=$(tr -dc '0-9' <"$displayfile")
if [ -z "$number" ]; then
  echo "with-display.sh: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$number"
"$@"
