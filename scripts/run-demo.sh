#!/usr/bin/env bash
# Runs Velvix desktop against the local demo workspace (http://localhost:3000).
# With a display, the program opens there and this script waits until you quit it.
# Without one, it starts Xvfb, waits for the dashboard, saves a screenshot, prints its path,
# and stops everything it started. The demo also answers the development build's update check
# (https://localhost:3443/latest.json: no update), so the program logs "up to date".
#
#   --offline-screenshot FILE   start the program with the demo workspace down instead: it shows its
#                               built-in "Can't reach the workspace" page. Without a display, the
#                               page is saved to FILE (PNG) once it shows, and the path printed.
set -euo pipefail
offline_shot=""
while [ $# -gt 0 ]; do
  case "$1" in
    --offline-screenshot)
      [ $# -ge 2 ] || { echo "run-demo.sh: --offline-screenshot needs a file" >&2; exit 2; }
      offline_shot=$(realpath -m -- "$2")
      shift 2 ;;
    --offline-screenshot=*) offline_shot=$(realpath -m -- "${1#*=}"); shift ;;
    *) echo "usage: run-demo.sh [--offline-screenshot FILE]" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target velvix-desktop >/dev/null

# The development build asks https://localhost:3443/latest.json for updates and trusts only its
# build folder's test CA: the demo answers there with that CA's certificate (no update), so the
# check at start reports "up to date" instead of a failure. Left alone when something serves it.
update_port=3443
updates=(--updates "$root/build/dev/test-ca" --update-port "$update_port")
if [ ! -f "$root/build/dev/test-ca/server.pem" ] || (exec 3<>/dev/tcp/127.0.0.1/$update_port) 2>/dev/null; then
  updates=()
  update_port=""
fi

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

if [ -n "$offline_shot" ]; then
  # The demo port must stay silent: hold the lock the end-to-end tests take for it, so none of them
  # starts the demo workspace meanwhile.
  # (Only this script holds it: what it starts is given no copy of the lock.)
  exec 9>/tmp/velvix-demo-port-3000.lock
  flock 9
  if (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null; then
    echo "run-demo.sh: something serves port 3000; stop the demo workspace for --offline-screenshot" >&2
    exit 1
  fi
# The demo workspace, unless one is already serving port 3000.
elif ! (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null; then
  /usr/bin/python3 demo/server.py --port 3000 --quiet --sign-in auto "${updates[@]}" &
  pids+=($!)
  updates=()
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null && break; sleep 0.1; done
fi
# The update endpoint on its own where the demo workspace did not start it (it serves elsewhere,
# or must stay down); the workspace part of that server listens on a free port nobody asks.
if [ ${#updates[@]} -gt 0 ]; then
  /usr/bin/python3 demo/server.py --port 0 --quiet "${updates[@]}" 9>&- &
  pids+=($!)
fi
if [ -n "$update_port" ]; then
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$update_port") 2>/dev/null && break; sleep 0.1; done
fi

headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  for n in $(seq 99 199); do [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }; done
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 9>&- &
  pids+=($!)
  export DISPLAY=$display
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox --sm-disable >/dev/null 2>&1 9>&- &
  pids+=($!)
fi

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  eval "$(dbus-launch --sh-syntax 9>&-)"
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

"$bin" 9>&- &
pids+=($!)

# Waits (a minute at most) until the program's window shows a painted page: its middle shows more
# than the plain background (a page of one colour cannot be told from an empty window).
wait_painted() {
  for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --pid "${pids[-1]}" --name '^Velvix$' 2>/dev/null | head -n1 || true)
    if [ -n "$window" ]; then
      colours=$(import -window "$window" -gravity center -crop 50%x50%+0+0 +repage -format %k info: 2>/dev/null || echo 0)
      if [ "${colours:-0}" -gt 10 ]; then return 0; fi
    fi
    sleep 0.1
  done
  return 1
}

if [ -n "$offline_shot" ]; then
  shown=0
  wait_painted && shown=1
  mkdir -p "$(dirname "$offline_shot")"
  import -window root "$offline_shot"
  echo "$offline_shot"
  [ "$shown" -eq 1 ] || { echo "run-demo.sh: the built-in page did not show within a minute" >&2; exit 1; }
  exit 0
fi

reports() { /usr/bin/python3 -c 'import urllib.request;print(urllib.request.urlopen("http://127.0.0.1:3000/__reports").read().decode())' 2>/dev/null || true; }
for _ in $(seq 600); do
  if reports | grep -q '"route": *"dashboard"'; then break; fi
  sleep 0.1
done
painted=0
wait_painted && painted=1
shot=$(mktemp --suffix=.png /tmp/velvix-demo-XXXXXX)
import -window root "$shot"
echo "$shot"
[ "$painted" -eq 1 ] || { echo "run-demo.sh: the dashboard was not painted within a minute (the screenshot shows what there was)" >&2; exit 1; }
