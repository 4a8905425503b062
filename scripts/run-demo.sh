#!/usr/bin/env bash
# Runs Velvix desktop against the local demo workspace (http://localhost:3000).
# With a display, the program opens there and this script waits until you quit it.
# Without one, it starts Xvfb, waits for the dashboard, saves a screenshot, prints its path,
# and stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target velvix-desktop >/dev/null

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# The demo workspace, unless one is already serving port 3000.
if ! (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null; then
  /usr/bin/python3 demo/server.py --port 3000 --quiet &
  pids+=($!)
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null && break; sleep 0.1; done
fi

headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  for n in $(seq 99 199); do [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }; done
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
fi

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  eval "$(dbus-launch --sh-syntax)"
  pids+=("$DBUS_SESSION_BUS_PID")
fi

# The first page comes from the development front end; menu navigation and the settings window
# go to the workspace origin, which for the demo is the same local server.
export VELVIX_APP_URL="${VELVIX_APP_URL:-http://localhost:3000}"
bin="$root/build/dev/src/velvix-desktop"
if [ "$headless" -eq 0 ]; then
  "$bin"
  exit $?
fi

"$bin" &
pids+=($!)
reports() { /usr/bin/python3 -c 'import urllib.request;print(urllib.request.urlopen("http://127.0.0.1:3000/__reports").read().decode())' 2>/dev/null || true; }
for _ in $(seq 600); do
  if reports | grep -q '"route": *"dashboard"'; then break; fi
  sleep 0.1
done
sleep 1  # let the page paint its first frame
shot=$(mktemp --suffix=.png /tmp/velvix-demo-XXXXXX)
import -window root "$shot"
echo "$shot"
