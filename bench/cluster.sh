#!/usr/bin/env bash
# Two instances sharing a Redis behind nginx against one instance behind the same nginx, all on
# loopback: see bench/cluster_probe.py for what it prints.
#
#   bench/cluster.sh [SEARCHES_AT_ONCE] [REQUESTS_PER_RUN]      (defaults 1000 and 10000)
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
install_missing_packages
install_missing_packages apache2-utils python3
build_tree build
ulimit -n "$(ulimit -Hn)"
exec python3 "$repo_root/bench/cluster_probe.py" "$repo_root/build/quillfern" "${1:-1000}" "${2:-10000}"
