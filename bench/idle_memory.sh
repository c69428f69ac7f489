#!/usr/bin/env bash
# Idle memory of the app after start, the library showing and the reader page waiting (loaded ahead of need, no
# book): starts the built executable RUNS times (default 3) on a private Xvfb display with an empty data root and a
# session bus of its own (as on a desktop), waits until it has settled (SETTLE seconds, default 15: the host hands
# its allocator's free memory back 10 s after the last resource a page asked for), and prints the proportional set
# size and the private memory of the app and of each of its web, network and other helper processes, each run's
# sums, and the median sums beside the aim of at most 250 MiB PSS, with the anonymous memory (the heaps, which other
# programs' mappings do not move). Shared libraries count in part only (PSS), so other programs mapping them on the
# machine lower the figure: compare runs made side by side.
# Then, with the test build (WebDriver drives it), the same figures with two books in the library and no book open
# (the aim 250 MiB) and with one 1 MB EPUB open in the reader window (the aim 380 MiB; bench/idle_memory_book.py;
# CYCLES=N adds N reader open/close cycles and the web processes' growth over them; BOOK=0 skips this part).
# BUILD_DIR (default build-test) names the build; MAPPINGS=N prints each process's N largest mappings (by file,
# anonymous memory, heap) under its line.
set -euo pipefail
cd "$(dirname "$0")/.."
BINARY="${BUILD_DIR:-build-test}/host/brelm-reader"
SETTLE=${SETTLE:-15}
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
privates=()
anonymous=()
private_kib() { awk '/^Private_(Clean|Dirty):/ {sum += $2} END {print sum + 0}' "/proc/$1/smaps_rollup"; }
anon_kib() { python3 bench/smaps_by_mapping.py --anonymous "$1"; }
mib() { echo "$1 / 1024" | bc -l; }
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
  private=0
  anon=0
  echo "run $run (PSS, private):"
  for pid in "$app" $(descendants "$app"); do
    [ -r "/proc/$pid/smaps_rollup" ] || continue
    kib=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
    own=$(private_kib "$pid")
    printf '  %-28s %8.1f MiB %8.1f MiB\n' "$(tr '\0' ' ' <"/proc/$pid/cmdline" | cut -c1-28)" "$(mib "$kib")" \
      "$(mib "$own")"
    [ "${MAPPINGS:-0}" = 0 ] || python3 bench/smaps_by_mapping.py "$pid" "$MAPPINGS"
    total=$((total + kib))
    private=$((private + own))
    anon=$((anon + $(anon_kib "$pid")))
  done
  printf '  %-28s %8.1f MiB %8.1f MiB\n' "total" "$(mib "$total")" "$(mib "$private")"
  totals+=("$total")
  privates+=("$private")
  anonymous+=("$anon")
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
median_pss=$(median "${totals[@]}")
verdict=$([ "$(echo "$median_pss <= 250 * 1024" | bc)" = 1 ] && echo met || echo "NOT met")
printf 'the library showing, the reader page waiting, no book: %.1f MiB PSS (aim: at most 250 MiB, %s), %.1f MiB private, %.1f MiB of it anonymous; median of %s (%s)\n' \
  "$(mib "$median_pss")" "$verdict" "$(mib "$(median "${privates[@]}")")" "$(mib "$(median "${anonymous[@]}")")" "$RUNS" \
  "$(uptime | sed 's/.*load/load/')"

if [ "${BOOK:-1}" != 0 ]; then
  echo "with the test build, through WebDriver:"
  DBUS_SESSION_BUS_ADDRESS="$bus_address" DISPLAY=":$display" NO_AT_BRIDGE=1 BINARY="$BINARY" SETTLE="$SETTLE" \
    CYCLES="${CYCLES:-0}" python3 bench/idle_memory_book.py
fi
