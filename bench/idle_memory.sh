#!/usr/bin/env bash
# Idle memory of the app after start: starts the built executable on a private Xvfb display with an empty data
# root, waits until it has settled (SETTLE seconds, default 10), and prints the proportional set size of the app and
# of each of its web, network and other helper processes, and their sum beside the aim of 300 MiB.
# BUILD_DIR (default build-test) names the build.
set -euo pipefail
cd "$(dirname "$0")/.."
BINARY="${BUILD_DIR:-build-test}/host/brelm-reader"
SETTLE=${SETTLE:-10}
[ -x "$BINARY" ] || { echo "idle memory: $BINARY is missing"; exit 1; }

root=$(mktemp -d /tmp/brelm-idle-XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT

exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1920x1200x24 -nolisten tcp >"$root/xvfb.log" 2>&1 &
pids+=($!)
display=""
for _ in $(seq 100); do read -r -t 0.1 -u "$dfd" display && break || true; done
exec {dfd}>&-
[ -n "$display" ] || { echo "idle memory: Xvfb did not start"; exit 1; }

DISPLAY=":$display" NO_AT_BRIDGE=1 HOME="$root" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
  XDG_CACHE_HOME="$root/cache" "$BINARY" >"$root/app.log" 2>&1 &
app=$!
pids+=($app)
sleep "$SETTLE"
kill -0 "$app" 2>/dev/null || { echo "idle memory: the app ended early"; cat "$root/app.log"; exit 1; }

descendants() {
  local p
  for p in $(pgrep -P "$1" || true); do echo "$p"; descendants "$p"; done
}
total=0
for pid in "$app" $(descendants "$app"); do
  [ -r "/proc/$pid/smaps_rollup" ] || continue
  kib=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
  printf '%-28s %8.1f MiB\n' "$(tr '\0' ' ' <"/proc/$pid/cmdline" | cut -c1-28)" "$(echo "$kib / 1024" | bc -l)"
  total=$((total + kib))
done
printf '%-28s %8.1f MiB (aim: under 300 MiB)\n' "idle total" "$(echo "$total / 1024" | bc -l)"
