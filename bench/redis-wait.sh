#!/usr/bin/env bash
# Whether the endpoint's I/O thread waits on Redis: Redis behind a proxy that delays its replies,
# a Redis host name whose DNS server does not answer, and descriptors exhausted with a connection
# on the admin port. See bench/redis_wait_probe.py for what it prints.
#
#   bench/redis-wait.sh [BINARY [CASES]]      (defaults: build/quillfern, 1,2,3,4)
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
install_missing_packages
install_missing_packages python3 util-linux
build_tree build
ulimit -n "$(ulimit -Hn)"
exec python3 "$repo_root/bench/redis_wait_probe.py" "${1:-$repo_root/build/quillfern}" "${2:-1,2,3,4}"
