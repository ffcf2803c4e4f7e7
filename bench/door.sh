#!/usr/bin/env bash
# Who the endpoint answers and how much one follower may spend: see bench/door_probe.py.
#
#   bench/door.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
install_missing_packages
install_missing_packages python3 redis-server
build_tree build
exec python3 "$repo_root/bench/door_probe.py" "$repo_root/build/quillfern"
