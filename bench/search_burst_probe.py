#!/usr/bin/env python3
"""N followers each send a distinct movie title at the same moment, the site's search page and the
shortener each answering after L seconds (a search's critical path is 2 L), the services named by
host name. For each build given: the first deliveries listed within WeChat's 5 s, the time to the
reply (p50, p99), the followers answered by the third delivery, the program's peak threads and
RSS, and a verification's p99 during the burst.

    search_burst_probe.py L NAME=BINARY [NAME=BINARY ...] -- N [N ...]
"""

import asyncio
import multiprocessing
import os
import statistics
import sys
import tempfile
import threading
import time

from quillbench import topology, wechat

PAGE = ('<a href="http://v.example/paly/m{n}/1-1.html" target="_blank">电影{n}</a>\n')


async def stand_in(port_out, delay):
    """The site and the shortener on one port, keeping connections, each answer `delay` late."""
    async def serve(reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                target = head.split(b" ", 2)[1].decode()
                await asyncio.sleep(delay)
                if target.startswith("/so.php"):
                    body = PAGE.format(n=target.rsplit("-", 1)[-1]).encode()
                else:
                    body = b"http://s.example/" + str(abs(hash(target)) % 10**8).encode()
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
            pass
        finally:
            writer.close()

    server = await asyncio.start_server(serve, "127.0.0.1", 0, backlog=8192)
    port_out.send(server.sockets[0].getsockname()[1])
    async with server:
        await server.serve_forever()


def run_stand_in(port_out, delay):
    asyncio.run(stand_in(port_out, delay))


def sample(pid, stop, peaks):
    """The program's peak threads and RSS (kB) until `stop` is set."""
    while not stop.is_set():
        peaks["threads"] = max(peaks.get("threads", 0), topology.status(pid, "Threads"))
        peaks["rss"] = max(peaks.get("rss", 0), topology.status(pid, "VmRSS"))
        time.sleep(0.02)


async def burst(port, count):
    timings, outcomes = [], []

    async def follower(i):
        request = wechat.message(f"片名{i}", follower=f"oBurst{i:07d}")
        took, body = [], []
        delivery, _ = await wechat.deliver_like_wechat(port, request, timing=took, bodies=body)
        outcomes.append((delivery, bool(body) and b"s.example" in body[0]))
        timings.extend(took)

    await asyncio.gather(*(follower(i) for i in range(count)))
    return timings, outcomes


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * len(values)))]


def measure(binary, count, delay):
    receive, send = multiprocessing.Pipe(duplex=False)
    server = multiprocessing.Process(target=run_stand_in, args=(send, delay), daemon=True)
    server.start()
    base = f"http://localhost:{receive.recv()}"
    with tempfile.TemporaryDirectory() as work:
        settings = topology.settings_for(base, "[cache]\r\nfound_seconds=0\r\n")
        program, port, _ = topology.start_program(binary, work, settings)
        stop, peaks = threading.Event(), {}
        sampler = threading.Thread(target=sample, args=(program.pid, stop, peaks))
        sampler.start()
        verifier_stop = multiprocessing.Event()
        latencies_in, latencies_out = multiprocessing.Pipe(duplex=False)
        verifier = multiprocessing.Process(target=wechat.run_verifier,
                                           args=(port, verifier_stop, latencies_out))
        verifier.start()
        try:
            timings, outcomes = asyncio.run(burst(port, count))
        finally:
            verifier_stop.set()
            latencies = latencies_in.recv()
            verifier.join()
            stop.set()
            sampler.join()
            topology.stop(program)
            server.terminate()
    first = sum(1 for delivery, listed in outcomes if delivery == 1 and listed)
    by_third = sum(1 for delivery, listed in outcomes if delivery > 0 and listed)
    return {"first": first, "p50": statistics.median(timings) if timings else float("nan"),
            "p99": percentile(timings, 99), "third": by_third, "threads": peaks.get("threads", 0),
            "rss": peaks.get("rss", 0) / 1024, "verify_p99": percentile(latencies, 99) * 1000}


def main(argv):
    split = argv.index("--")
    delay = float(argv[0])
    builds = [arg.split("=", 1) for arg in argv[1:split]]
    counts = [int(n) for n in argv[split + 1:]]
    print(f"N distinct titles at once; the site and the shortener each answer after {delay:g} s "
          f"(critical path {2 * delay:g} s), named by host name")
    print(f"{'build':<8} {'N':>5} {'listed on the 1st':>18} {'p50 s':>6} {'p99 s':>6} "
          f"{'by the 3rd':>10} {'threads':>7} {'RSS MB':>7} {'verify p99 ms':>13}")
    for count in counts:
        for name, binary in builds:
            r = measure(binary, count, delay)
            print(f"{name:<8} {count:>5} {r['first']:>8} ({r['first'] / count:>6.1%}) "
                  f"{r['p50']:>6.2f} {r['p99']:>6.2f} {r['third']:>10} {r['threads']:>7} "
                  f"{r['rss']:>7.1f} {r['verify_p99']:>13.1f}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
