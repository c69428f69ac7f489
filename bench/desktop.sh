# Sourced by the benchmarks that start the app: a private Xvfb display and a session bus of their own, and the
# clean-up that ends what they started (last started first) and removes the folders named in `cleanup_folders`.
pids=()
cleanup_folders=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  for folder in "${cleanup_folders[@]}"; do rm -rf "$folder"; done
}
trap cleanup EXIT

# start_xvfb <log file> <bench name>: sets `display` to the new display's number.
start_xvfb() {
  local dfd
  exec {dfd}<> <(:)
  Xvfb -displayfd "$dfd" -screen 0 1920x1200x24 -nolisten tcp >"$1" 2>&1 &
  pids+=($!)
  display=""
  for _ in $(seq 100); do read -r -t 0.1 -u "$dfd" display && break || true; done
  exec {dfd}>&-
  [ -n "$display" ] || { echo "$2: Xvfb did not start"; exit 1; }
}

# start_session_bus: sets `bus_address`. A desktop session has a session bus; without one, the libraries the app
# loads launch a bus of their own during the start (dbus-launch), which no user's start pays.
start_session_bus() {
  bus_address=""
  if command -v dbus-daemon >/dev/null; then
    local bus_pid
    { read -r bus_address; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    pids+=("$bus_pid")
  fi
}

# use_display: the started display for everything after it, without the accessibility bus or a Wayland session.
use_display() {
  export DISPLAY=":$display" NO_AT_BRIDGE=1
  unset WAYLAND_DISPLAY
}

# run_in_session <command...>: runs a bench's driver in a session bus of its own where dbus-run-session exists.
run_in_session() {
  if command -v dbus-run-session >/dev/null; then dbus-run-session -- "$@"; else "$@"; fi
}

# run_keyed_bench <name> <driver.py> <log prefix> [driver arguments...]: the driver of a bench that sends real keys,
# run against $BUILD_DIR's test build on a private display with openbox (real keys need the focus) and a session bus
# of its own, on the two cores CPUS names (default 0,1); its log goes to $OUT (default $BUILD_DIR/bench-out).
run_keyed_bench() {
  BUILD_DIR=${BUILD_DIR:-build-test}
  local binary="$BUILD_DIR/host/brelm-reader"
  OUT=${OUT:-$BUILD_DIR/bench-out}
  [ -x "$binary" ] || { echo "$1: $binary is missing"; exit 1; }
  mkdir -p "$OUT"
  start_xvfb "$OUT/$3-xvfb.log" "$1"
  taskset -pc "${CPUS:-0,1}" "${pids[-1]}" >/dev/null
  use_display
  if command -v openbox >/dev/null; then
    taskset -c "${CPUS:-0,1}" openbox >"$OUT/$3-openbox.log" 2>&1 &
    pids+=($!)
  fi
  run_in_session taskset -c "${CPUS:-0,1}" /usr/bin/python3 "$2" --binary "$binary" --out "$OUT" "${@:4}"
}
