#!/usr/bin/env bash
# The host's peak memory while the page loads a huge TXT book's content ("get_publication_content"), end to end
# in the test build on a private Xvfb display and a session bus of its own (bench/txt_open_memory.py): a novel of
# SIZE_MB megabytes (default 250) in UTF-8 and in GB18030, the rise of the host's peak beside the text's size and
# the aim of about twice the text. bench/txt_memory.cpp measures the host's own content path alone.
# BUILD_DIR (default build-test) names the build.
set -euo pipefail
cd "$(dirname "$0")/.."
BINARY="${BUILD_DIR:-build-test}/host/brelm-reader"
[ -x "$BINARY" ] || { echo "txt open memory: $BINARY is missing"; exit 1; }
root=$(mktemp -d /tmp/brelm-txtmem-XXXXXX)
source bench/desktop.sh
cleanup_folders+=("$root")
start_xvfb "$root/xvfb.log" "txt open memory"
use_display
run=(/usr/bin/python3 bench/txt_open_memory.py --binary "$BINARY" --size-mb "${SIZE_MB:-250}")
run_in_session "${run[@]}"
