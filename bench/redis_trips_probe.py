#!/usr/bin/env python3
"""What a message costs in Redis. One instance at a time, its record shared through a
redis-server of the probe's own, the follower limit on and answers kept for followers' next
texts (pending_reply at its built-in value): after one title from one follower (the scripts
loaded, the links open), a new follower asks a title the stand-in answers after 2 s. Printed for
each binary: the Redis commands the instance sent between the message and its search's first
request (as Redis's MONITOR sees them, a script's own calls left out), the Redis connections it
holds once the search is answered (CLIENT LIST, the probe's own left out), and both as ratios
against the first reference named.

Usage: redis_trips_probe.py BINARY [REFERENCE...]"""

import asyncio
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillbench import stand_ins, topology, wechat  # noqa: E402

# The probe's own commands, left out of the count.
OWN = {"info", "config", "client", "flushall", "ping"}


def redis_cli(port, *args):
    return subprocess.run(["redis-cli", "-p", str(port), *args], capture_output=True, text=True,
                          check=True).stdout


class Monitor:
    """The commands clients send Redis while it runs (MONITOR), those a script runs inside left
    out, and the probe's own."""

    def __init__(self, port):
        self.process = subprocess.Popen(["redis-cli", "-p", str(port), "MONITOR"],
                                        stdout=subprocess.PIPE, text=True)
        self.process.stdout.readline()  # "OK": it watches from now on

    def stop(self):
        self.process.terminate()
        lines = self.process.communicate()[0].splitlines()
        sent = [line for line in lines if "lua]" not in line and '"' in line]
        return [line.split('"')[1] for line in sent
                if line.split('"')[1].lower() not in OWN]


def connections(port):
    """Connections open to Redis, the probe's own left out."""
    return len(redis_cli(port, "CLIENT", "LIST").strip().splitlines()) - 1


async def measure(binary, base, redis_port, work):
    extra = f"[cluster]\r\nredis=redis://127.0.0.1:{redis_port}\r\nkey_prefix=trips:\r\n"
    process, port, _ = topology.start_program(
        binary, work, topology.settings_for(base, extra, per_follower=6))
    try:
        stand_ins.control(base, "?delay=0")
        warm = await wechat.exchange(port, wechat.message("星际", follower="oWarm", msg_id=1), 10)
        if warm is None:
            sys.exit(f"{binary}: the first title got no answer; see {work}/endpoint.log")
        time.sleep(0.5)  # what follows the answer (settling, releasing) is over
        stand_ins.control(base, "?delay=2")
        monitor = Monitor(redis_port)
        asked = asyncio.create_task(
            wechat.exchange(port, wechat.message("银河", follower="oNew", msg_id=2), 10))
        for _ in range(2000):
            if stand_ins.control(base)["requests"] > 0:
                break
            await asyncio.sleep(0.001)
        before = len(monitor.stop())
        if await asked is None:
            sys.exit(f"{binary}: the new follower's title got no answer")
        return before, connections(redis_port)
    finally:
        topology.stop(process)
        redis_cli(redis_port, "FLUSHALL")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binaries = sys.argv[1:]
    stand_in, base = stand_ins.start_in_process_of_its_own()
    with tempfile.TemporaryDirectory() as work:
        redis, redis_port = topology.start_redis(work)
        try:
            results = [asyncio.run(measure(b, base, redis_port, work)) for b in binaries]
        finally:
            redis.terminate()
            stand_in.terminate()
    reference = results[1] if len(results) > 1 else None
    print(f"{'binary':50} {'commands before the search':>27} {'connections':>12}")
    for i, (binary, (commands, links)) in enumerate(zip(binaries, results)):
        line = f"{binary:50} {commands:>27} {links:>12}"
        if reference is not None and i != 1:
            line += (f"   ({commands / max(reference[0], 1):.2f}x, "
                     f"{links / max(reference[1], 1):.2f}x of the reference)")
        print(line)


if __name__ == "__main__":
    main()
