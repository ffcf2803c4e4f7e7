#!/usr/bin/env bash
# Peak RSS of four movie searches at once whose site page (and every other answer) is 40 MB, and
# the RSS a second after they were answered.
#
#   bench/memory.sh [BINARY]      (default build/quillfern)
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
install_missing_packages
install_missing_packages python3
build_tree build
exec python3 "$repo_root/bench/memory_probe.py" "${1:-$repo_root/build/quillfern}"
