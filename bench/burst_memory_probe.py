#!/usr/bin/env python3
"""Memory after a burst: N distinct searches (each its own follower, title and MsgId) against the
stand-in answering at once, 200 at a time, then a quiet minute. Prints the endpoint's resident
memory at start, its peak, right after the burst, and 60 s later, for each binary given (the
first is the one under test; any others, older builds, run the same burst as references)."""

import asyncio
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillbench import stand_ins, topology, wechat  # noqa: E402

AT_ONCE = 200


async def burst(port, searches):
    queue = asyncio.Queue()
    for i in range(searches):
        queue.put_nowait(i)
    answered = 0

    async def client():
        nonlocal answered
        while not queue.empty():
            i = queue.get_nowait()
            request = wechat.message(f"电影{i}", follower=f"oFollower{i}", msg_id=10_000_000 + i)
            if await wechat.exchange(port, request, 30):
                answered += 1

    await asyncio.gather(*(client() for _ in range(AT_ONCE)))
    return answered


def mb(kb):
    return f"{kb / 1024:.1f} MB"


async def main(searches, binaries):
    stand_in, base = stand_ins.start_in_process_of_its_own()
    stand_ins.control(base, "?delay=0")
    print(f"{searches} distinct searches, {AT_ONCE} at a time, then 60 s quiet")
    print(f"{'binary':<40} {'start':>9} {'peak':>9} {'after':>9} {'60 s on':>9}  answered")
    try:
        for binary in binaries:
            with tempfile.TemporaryDirectory() as work:
                process, port, _ = topology.start_program(
                    binary, work, topology.settings_for(base), "burst")
                try:
                    start = topology.status(process.pid, "VmRSS")
                    answered = await burst(port, searches)
                    after = topology.status(process.pid, "VmRSS")
                    await asyncio.sleep(60)
                    settled = topology.status(process.pid, "VmRSS")
                    peak = topology.status(process.pid, "VmHWM")
                    print(f"{binary[-40:]:<40} {mb(start):>9} {mb(peak):>9} {mb(after):>9} "
                          f"{mb(settled):>9}  {answered}")
                finally:
                    topology.stop(process)
    finally:
        stand_in.terminate()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), sys.argv[2:]))
