#!/usr/bin/env bash
# Starts the real Varnotte window on a virtual X display and saves a PNG of it,
# so the window can be looked at without a desktop.
# Usage: scripts/screenshot.sh [OUT.png]    (default: build/varnotte-window.png)
# BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/quietly.sh

build=${BUILD_DIR:-build}
out=${1:-$build/varnotte-window.png}

# The capture tools are only needed here, not by the build or the tests.
need=()
command -v xvfb-run >/dev/null || need+=(xvfb xauth)
command -v xwd >/dev/null || need+=(x11-apps)
command -v xwdtopnm >/dev/null && command -v pnmtopng >/dev/null || need+=(netpbm)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  quietly $sudo apt-get update -qq
  quietly $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

bash scripts/install-deps.sh
[ -f "$build/CMakeCache.txt" ] || quietly cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
quietly cmake --build "$build" --target varnotte -j2

mkdir -p "$(dirname "$out")"
binary="$(pwd)/$build/app/gui/varnotte"
out_abs="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"

# No window manager runs on the virtual display, so the window shows without a
# frame; the picture is the window's own area, 436 x 325.
xvfb-run -a -s "-screen 0 640x480x24" bash -c '
  set -euo pipefail
  QT_QPA_PLATFORM=xcb "$0" &
  pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  for _ in $(seq 50); do
    if xwd -silent -name Varnotte >/dev/null 2>&1; then
      sleep 1 # let the window finish drawing
      break
    fi
    sleep 0.2
  done
  xwd -silent -name Varnotte | xwdtopnm 2>/dev/null | pnmtopng > "$1"
' "$binary" "$out_abs"

echo "Screenshot: $out"
