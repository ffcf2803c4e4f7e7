#!/usr/bin/env bash
# The title cache and the one search per title: see bench/search_cache_probe.py for what it
# prints.
#
#   bench/search-cache.sh [SEARCHES] [TITLES]      (defaults 1000 and 50)
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
install_missing_packages
install_missing_packages python3 redis-server nginx
build_tree build
ulimit -n "$(ulimit -Hn)"
exec python3 "$repo_root/bench/search_cache_probe.py" "$repo_root/build/quillfern" "${1:-1000}" "${2:-50}"
