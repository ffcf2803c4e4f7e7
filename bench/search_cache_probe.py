#!/usr/bin/env python3
"""Popular titles against the endpoint, the stand-in answering every outside request after
200 ms. N searches over T titles whose popularity falls off as real followers' does (the k-th
title asked about 1/k as often as the first), each from a follower of its own, 50 at a time:
outside requests per message and the median and p99 time per search, with the cache off
(found_seconds=0: every message searched by itself) against on, in one run. Then, the cache on:
a hit's median time against a subscribe's; 100 followers asking one title one after another,
and 30 asking one title at once while the site takes 1 s (site searches, and how many were
answered on WeChat's first delivery); last, two instances sharing Redis behind nginx, the same
N searches: site searches in all against one instance's."""

import asyncio
import os
import random
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillbench import stand_ins, topology, wechat  # noqa: E402
from quillbench.stand_ins import control  # noqa: E402

AT_ONCE = 50
CACHE_OFF = "[cache]\r\nfound_seconds=0\r\n"


def popular_titles(count, titles, seed=7):
    """`count` titles drawn from `titles` of them, the k-th weighted 1/k."""
    names = [f"电影{k}" for k in range(1, titles + 1)]
    weights = [1 / k for k in range(1, titles + 1)]
    return random.Random(seed).choices(names, weights, k=count)


async def searches(port, asked, first_id, at_once=AT_ONCE, limit=30):
    """Each title of `asked` searched by a follower of its own, `at_once` at a time: the seconds
    each took (None: no answer within `limit`)."""
    queue = list(enumerate(asked))
    times = [None] * len(asked)

    async def client():
        while queue:
            i, title = queue.pop(0)
            request = wechat.message(title, f"oCache{first_id + i}", first_id + i, http="1.0")
            times[i] = await wechat.timed_exchange(port, request, limit)

    await asyncio.gather(*(client() for _ in range(at_once)))
    return times


def summary(times, counts, messages):
    done = sorted(t for t in times if t is not None)
    p99 = done[min(len(done) - 1, int(len(done) * 0.99))] if done else float("nan")
    return (f"outside requests per message {counts['requests'] / messages:.2f}, site searches "
            f"{counts['searches']}, median {statistics.median(done) * 1000:.0f} ms, p99 "
            f"{p99 * 1000:.0f} ms, answered {len(done)}/{messages}")


async def timed_medians(port, requests):
    """The median time of each request, sent one after another."""
    times = []
    for request in requests:
        times.append(await wechat.timed_exchange(port, request, 5))
    return statistics.median(t for t in times if t is not None)


async def one_instance(binary, work, base, asked, extra, name, first_id):
    process, port, _ = await asyncio.to_thread(
        topology.start_program, binary, work, topology.settings_for(base, extra), name)
    try:
        control(base, "?delay=0.2")
        times = await searches(port, asked, first_id)
        return port, process, summary(times, control(base), len(asked))
    except BaseException:
        topology.stop(process)
        raise


async def main(binary, count, titles):
    asked = popular_titles(count, titles)
    stand_in, base = stand_ins.start_in_process_of_its_own()
    print(f"{count} searches over {titles} titles (the k-th asked 1/k as often), each from a "
          f"follower of its own, {AT_ONCE} at a time, every outside request taking 200 ms:")
    try:
        with tempfile.TemporaryDirectory() as work:
            _, off, line = await one_instance(binary, work, base, asked, CACHE_OFF, "off", 10**6)
            topology.stop(off)
            print(f"  cache off: {line}", flush=True)
            port, on, line = await one_instance(binary, work, base, asked, "", "on", 2 * 10**6)
            print(f"  cache on:  {line}", flush=True)
            try:
                # Every title of the run is in the cache now.
                hit = await timed_medians(port, [
                    wechat.message(title, f"oHit{i}", 3 * 10**6 + i, http="1.0")
                    for i, title in enumerate(asked[:200])])
                subscribe = await timed_medians(port, [
                    wechat.subscribe(f"oSub{i}", http="1.0") for i in range(200)])
                print(f"A hit's median {hit * 1000:.2f} ms against a subscribe's "
                      f"{subscribe * 1000:.2f} ms: ratio {hit / subscribe:.2f}")

                control(base, "?delay=0.2")
                await searches(port, ["一个片名"] * 100, 4 * 10**6, at_once=1)
                counts = control(base)
                print(f"100 followers asking one title one after another: site searches "
                      f"{counts['searches']}, outside requests {counts['requests']}")

                control(base, "?delay=1.0")
                times = await searches(port, ["同时片名"] * 30, 5 * 10**6, at_once=30, limit=5)
                counts = control(base)
                first = sum(1 for t in times if t is not None)
                print(f"30 followers asking one title at once, every request taking 1 s: site "
                      f"searches {counts['searches']}, answered on the first delivery "
                      f"{first}/30 (slowest {max(t for t in times if t) * 1000:.0f} ms)")
            finally:
                topology.stop(on)

            redis, redis_port = topology.start_redis(work)
            cluster = f"[cluster]\r\nredis=redis://127.0.0.1:{redis_port}\r\n"
            instances = [await asyncio.to_thread(
                topology.start_program, binary, work, topology.settings_for(base, cluster),
                f"pair{i}") for i in range(2)]
            nginx, (front,) = topology.start_nginx(os.path.join(work, "front"),
                                                   {"pair": [p for _, p, _ in instances]})
            try:
                control(base, "?delay=0.2")
                times = await searches(front, asked, 6 * 10**6)
                print(f"Two instances sharing Redis behind nginx, cache on: "
                      f"{summary(times, control(base), len(asked))}")
            finally:
                for process in [nginx, redis] + [p for p, _, _ in instances]:
                    topology.stop(process)
    finally:
        stand_in.terminate()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3])))
