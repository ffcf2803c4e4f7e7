#!/usr/bin/env bash
# The endpoint's memory through and after a burst of distinct searches: see
# bench/burst_memory_probe.py.
#
#   bench/burst-memory.sh [SEARCHES] [REFERENCE_BINARY...]      (default 100000)
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
install_missing_packages
install_missing_packages python3
build_tree build
ulimit -n "$(ulimit -Hn)"
searches="${1:-100000}"
shift || true
exec python3 "$repo_root/bench/burst_memory_probe.py" "$searches" "$repo_root/build/quillfern" "$@"
