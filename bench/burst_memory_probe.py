#!/usr/bin/env python3
"""Memory after a burst, 200 messages at a time, then a quiet spell. Prints the endpoint's resident
memory at start, its peak, right after the burst, and after the quiet spell, for each binary given
(the first is the one under test; any others, older builds, run the same burst as references).

Rows (--rows, comma-separated; all by default):
  found    N distinct searches (each its own follower, title and MsgId), the stand-in answering at
           once with a list; then 60 s quiet
  failing  the same, with the site and the catalogue answering every search with a 500; 60 s
  limit    N distinct followers (at least 200,000) each asking the same title, found once and then
           given from the cache, with the limit per follower on; 70 s quiet
"""

import argparse
import asyncio
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillbench import stand_ins, topology, wechat  # noqa: E402

AT_ONCE = 200
# row: (what the stand-in does, limit per follower, quiet seconds, whether each asks its own title)
ROWS = {
    "found": ("?delay=0", 0, 60, True),
    "failing": ("?delay=0&fail=1", 0, 60, True),
    "limit": ("?delay=0", 6, 70, False),
}


async def burst(port, count, distinct_titles):
    queue = asyncio.Queue()
    for i in range(count):
        queue.put_nowait(i)
    answered = 0

    async def client():
        nonlocal answered
        while not queue.empty():
            i = queue.get_nowait()
            title = f"电影{i}" if distinct_titles else "电影"
            request = wechat.message(title, follower=f"oFollower{i}", msg_id=10_000_000 + i)
            if await wechat.exchange(port, request, 30):
                answered += 1

    await asyncio.gather(*(client() for _ in range(AT_ONCE)))
    return answered


def mb(kb):
    return f"{kb / 1024:.1f} MB"


async def run_row(row, count, binaries, base):
    control, per_follower, quiet, distinct = ROWS[row]
    if row == "limit":
        count = max(count, 200_000)
    stand_ins.control(base, control)
    print(f"\n{row}: {count} messages, {AT_ONCE} at a time, then {quiet} s quiet")
    print(f"{'binary':<40} {'start':>9} {'peak':>9} {'after':>9} {'quiet':>9}  answered")
    for binary in binaries:
        with tempfile.TemporaryDirectory() as work:
            settings = topology.settings_for(base, per_follower=per_follower)
            process, port, _ = topology.start_program(binary, work, settings, "burst")
            try:
                start = topology.status(process.pid, "VmRSS")
                answered = await burst(port, count, distinct)
                after = topology.status(process.pid, "VmRSS")
                await asyncio.sleep(quiet)
                settled = topology.status(process.pid, "VmRSS")
                peak = topology.status(process.pid, "VmHWM")
                print(f"{binary[-40:]:<40} {mb(start):>9} {mb(peak):>9} {mb(after):>9} "
                      f"{mb(settled):>9}  {answered}", flush=True)
            finally:
                topology.stop(process)


async def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", default=",".join(ROWS))
    parser.add_argument("count", type=int)
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    stand_in, base = stand_ins.start_in_process_of_its_own()
    try:
        for row in args.rows.split(","):
            await run_row(row, args.count, args.binaries, base)
    finally:
        stand_in.terminate()


if __name__ == "__main__":
    asyncio.run(main())
