#!/usr/bin/env bash
# Idle memory of the app after start: starts the built executable RUNS times (default 3) on a private Xvfb display
# with an empty data root and a session bus of its own (as on a desktop), waits until it has settled (SETTLE seconds,
# default 10), and prints the proportional set size of the app and of each of its web, network and other helper
# processes, each run's sum, and the median sum beside the aim of 300 MiB. Shared libraries count in part only (PSS),
# so other programs mapping them on the machine lower the figure: compare runs made side by side.
# Then, with the test build (WebDriver drives it), the same figures with no book open and with one small EPUB open in
# the reader window (bench/idle_memory_book.py; CYCLES=N adds N reader open/close cycles and the web processes'
# growth over them; BOOK=0 skips this part).
# BUILD_DIR (default build-test) names the build.
set -euo pipefail
cd "$(dirname "$0")/.."
BINARY="${BUILD_DIR:-build-test}/host/brelm-reader"
SETTLE=${SETTLE:-10}
RUNS=${RUNS:-3}
[ -x "$BINARY" ] || { echo "idle memory: $BINARY is missing"; exit 1; }

root=$(mktemp -d /tmp/brelm-idle-XXXXXX)
source bench/desktop.sh
cleanup_folders+=("$root")
start_xvfb "$root/xvfb.log" "idle memory"
start_session_bus

descendants() {
  local p
  for p in $(pgrep -P "$1" || true); do echo "$p"; descendants "$p"; done
}

totals=()
for run in $(seq "$RUNS"); do
  home="$root/run$run"
  mkdir -p "$home"
  DBUS_SESSION_BUS_ADDRESS="$bus_address" DISPLAY=":$display" NO_AT_BRIDGE=1 HOME="$home" \
    XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    "$BINARY" >"$home/app.log" 2>&1 &
  app=$!
  sleep "$SETTLE"
  kill -0 "$app" 2>/dev/null || { echo "idle memory: the app ended early"; cat "$home/app.log"; exit 1; }
  total=0
  echo "run $run:"
  for pid in "$app" $(descendants "$app"); do
    [ -r "/proc/$pid/smaps_rollup" ] || continue
    kib=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
    printf '  %-28s %8.1f MiB\n' "$(tr '\0' ' ' <"/proc/$pid/cmdline" | cut -c1-28)" "$(echo "$kib / 1024" | bc -l)"
    total=$((total + kib))
  done
  printf '  %-28s %8.1f MiB\n' "total" "$(echo "$total / 1024" | bc -l)"
  totals+=("$total")
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
done
median=$(printf '%s\n' "${totals[@]}" | sort -n | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
printf '%-30s %8.1f MiB (aim: under 300 MiB; %s)\n' "idle total, median of $RUNS" "$(echo "$median / 1024" | bc -l)" \
  "$(uptime | sed 's/.*load/load/')"

if [ "${BOOK:-1}" != 0 ]; then
  echo "with the test build, through WebDriver:"
  DBUS_SESSION_BUS_ADDRESS="$bus_address" DISPLAY=":$display" NO_AT_BRIDGE=1 BINARY="$BINARY" SETTLE="$SETTLE" \
    CYCLES="${CYCLES:-0}" python3 bench/idle_memory_book.py
fi
