#!/usr/bin/env bash
# Followers against slow outside services, with a client that delivers like WeChat (three
# deliveries of the same bytes, 5 s apart): see bench/retry_window_probe.py for what it prints.
#
#   bench/retry-window.sh [SEARCHES_AT_ONCE]      (default 1000)
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
install_missing_packages
install_missing_packages python3
build_tree build
ulimit -n "$(ulimit -Hn)"
exec python3 "$repo_root/bench/retry_window_probe.py" "$repo_root/build/quillfern" "${1:-1000}"
