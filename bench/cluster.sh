#!/usr/bin/env bash
# Two instances sharing a Redis behind nginx against one instance behind the same nginx, all on
# loopback: see bench/cluster_probe.py for what it prints.
#
#   bench/cluster.sh [SEARCHES_AT_ONCE] [REQUESTS_PER_RUN] [ROWS] [BURST_SEARCHES]
#       (defaults 1000, 10000, all and 100000; ROWS: all, or some of
#        window,load,subscribe,ends,redis,memory)
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
install_missing_packages
install_missing_packages apache2-utils python3
build_tree build
ulimit -n "$(ulimit -Hn)"
exec python3 "$repo_root/bench/cluster_probe.py" "$repo_root/build/quillfern" "${1:-1000}" "${2:-10000}" \
  "${3:-all}" "${4:-100000}"
