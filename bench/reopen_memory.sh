#!/usr/bin/env bash
# The host's memory over many opens of one large book: the test build on a private Xvfb display and a session bus of
# its own (bench/reopen_memory.py) opens a book whose content or stored parse is over 1 MiB OPENS times (default 50),
# closing the reader window between opens, and prints the host's resident and private memory after the 10th and the
# last open beside the aim (the last within 10 % of the 10th). BOOKS names the books (default "MOBI:1 TXT:4": a format
# of bench/reader_open_books.py and its size in MB). BUILD_DIR (default build-test) names the build. WRAP runs the
# host under a profiler, e.g. WRAP="heaptrack -o /tmp/host" (then read it with heaptrack_print).
set -euo pipefail
cd "$(dirname "$0")/.."
BINARY="${BUILD_DIR:-build-test}/host/brelm-reader"
[ -x "$BINARY" ] || { echo "reopen memory: $BINARY is missing"; exit 1; }
root=$(mktemp -d /tmp/brelm-reopen-XXXXXX)
source bench/desktop.sh
cleanup_folders+=("$root")
start_xvfb "$root/xvfb.log" "reopen memory"
use_display
launch="$BINARY"
if [ -n "${WRAP:-}" ]; then
  launch="$root/wrapped-host"
  printf '#!/bin/sh\nexec %s %q "$@"\n' "$WRAP" "$(realpath "$BINARY")" >"$launch"
  chmod +x "$launch"
fi
run=(/usr/bin/python3 bench/reopen_memory.py --binary "$BINARY" --launch "$launch" --opens "${OPENS:-50}"
  --books "${BOOKS:-MOBI:1 TXT:4}")
run_in_session "${run[@]}"
