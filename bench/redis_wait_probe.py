#!/usr/bin/env python3
"""Whether the endpoint's I/O thread waits on Redis. One instance, its record of deliveries
shared through a redis-server reached through a loopback proxy that holds every reply of Redis
for D ms (a Redis on another host, or under load); searches that need the record, and meanwhile
verifications and subscribes, which never do:

1. D = 20 ms, 100 searches at once (the stand-in answering after 1 s): the slowest and the p99 of
   the verifications sent meanwhile; then the same with the record in the process (no Redis).
2. D = 30 ms, 20 searches a second for 20 s: subscribe and verification p99.
3. D = 100 ms, 10 searches a second for 40 s: subscribes and verifications over 5 s.
4. Redis, or one of its sentinels, named by a host name whose DNS server does not answer (the program in a mount namespace
   of its own whose resolv.conf names a loopback address that swallows every query): subscribes
   and verifications answered within 5 s while searches come, and how long SIGTERM takes.
5. Descriptors exhausted (prlimit --nofile=48) with one connection waiting on the admin port:
   the share of a core the program uses over 5 s.

Every figure is printed beside its goal. Needs root for 4 (unshare, a port below 1024)."""

import asyncio
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillbench import stand_ins, topology, wechat  # noqa: E402


class DelayProxy:
    """Forwards to Redis at once, and every chunk of Redis's replies `delay` seconds later."""

    def __init__(self, target_port, delay):
        self.target_port = target_port
        self.delay = delay

    async def start(self):
        server = await asyncio.start_server(self.serve, "127.0.0.1", 0)
        return server, server.sockets[0].getsockname()[1]

    async def serve(self, client_reader, client_writer):
        try:
            redis_reader, redis_writer = await asyncio.open_connection("127.0.0.1",
                                                                       self.target_port)
        except OSError:
            client_writer.close()
            return

        async def upstream():
            while data := await client_reader.read(65536):
                redis_writer.write(data)
                await redis_writer.drain()
            redis_writer.close()

        async def downstream():
            queue = asyncio.Queue()

            async def deliver():
                while (item := await queue.get()) is not None:
                    due, data = item
                    await asyncio.sleep(max(0.0, due - time.monotonic()))
                    client_writer.write(data)
                    await client_writer.drain()
                client_writer.close()

            sender = asyncio.create_task(deliver())
            while data := await redis_reader.read(65536):
                queue.put_nowait((time.monotonic() + self.delay, data))
            queue.put_nowait(None)
            await sender

        try:
            await asyncio.gather(upstream(), downstream())
        except (ConnectionError, OSError):
            pass
        finally:
            client_writer.close()


def run_proxy(target_port, delay, ready):
    async def main():
        server, port = await DelayProxy(target_port, delay).start()
        ready.send(port)
        async with server:
            await server.serve_forever()
    asyncio.run(main())


def start_proxy(target_port, delay):
    import multiprocessing
    receive, send = multiprocessing.Pipe(duplex=False)
    process = multiprocessing.Process(target=run_proxy, args=(target_port, delay, send),
                                      daemon=True)
    process.start()
    return process, receive.recv()


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * share))] if ordered else float("nan")


async def sample_while(port, request, running, every=0.02, limit=30):
    """Sends `request` every `every` s while `running` is set; the answers' seconds (None for none
    within `limit`)."""
    times = []
    pending = []
    while running.is_set():
        pending.append(asyncio.create_task(wechat.timed_exchange(port, request, limit)))
        await asyncio.sleep(every)
    for task in pending:
        times.append(await task)
    return times


async def searches_at_once(port, count, first_id):
    return await asyncio.gather(*(wechat.exchange(
        port, wechat.message(f"星际{first_id + i}", f"oFollower{i:05d}", first_id + i), 30)
        for i in range(count)))


async def burst(port, base, searches, first_id):
    """`searches` at once, verifications meanwhile: (slowest, p99) in ms."""
    import multiprocessing
    stand_ins.control(base, "?delay=1.0")
    stop = multiprocessing.Event()
    receive, send = multiprocessing.Pipe(duplex=False)
    verifier = multiprocessing.Process(target=wechat.run_verifier,
                                       args=(port, stop, send, "1.1", 0.005))
    verifier.start()
    await asyncio.sleep(0.1)
    await searches_at_once(port, searches, first_id)
    stop.set()
    times = receive.recv()
    verifier.join()
    return max(times) * 1000, percentile(times, 0.99) * 1000, len(times)


async def steady(port, base, per_second, seconds, first_id):
    """Searches at `per_second` for `seconds`; subscribes and verifications meanwhile, each every
    50 ms. Their answer times (None: none within 30 s)."""
    stand_ins.control(base, "?delay=1.0")
    running = asyncio.Event()
    running.set()
    subscribes = asyncio.create_task(sample_while(port, wechat.subscribe(), running, 0.05))
    verifications = asyncio.create_task(sample_while(port, wechat.verification(), running, 0.05))
    searches = []
    started = time.monotonic()
    for i in range(int(per_second * seconds)):
        await asyncio.sleep(max(0.0, started + i / per_second - time.monotonic()))
        searches.append(asyncio.create_task(wechat.exchange(
            port, wechat.message(f"星际{first_id + i}", f"oSteady{i:05d}", first_id + i), 30)))
    await asyncio.gather(*searches)
    running.clear()
    return await subscribes, await verifications


def describe(times, over=5.0):
    answered = [t for t in times if t is not None]
    late = sum(1 for t in times if t is None or t > over)
    if not answered:
        return f"none of {len(times)} answered within 30 s"
    return (f"p50 {statistics.median(answered) * 1000:.1f} ms, p99 "
            f"{percentile(answered, 0.99) * 1000:.1f} ms, slowest {max(answered) * 1000:.0f} ms, "
            f"{late} of {len(times)} over {over:.0f} s")


def with_program(binary, work, base, extra, name, function, args=(), prefix=()):
    process, port, admin = topology.start_program(binary, work, topology.settings_for(base, extra),
                                                  name, args, prefix)
    try:
        return asyncio.run(function(process, port, admin))
    finally:
        topology.stop(process)


def black_hole_dns():
    """A UDP socket on 127.0.0.2:53 that reads every query and answers none."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.2", 53))

    def swallow():
        while True:
            try:
                sock.recv(4096)
            except OSError:
                return
    threading.Thread(target=swallow, daemon=True).start()
    return sock


def main(binary, parts):
    stand_in, base = stand_ins.start_in_process_of_its_own()
    with tempfile.TemporaryDirectory() as work:
        redis, redis_port = topology.start_redis(work)
        try:
            run(binary, work, base, redis_port, parts)
        finally:
            topology.stop(redis)
    stand_in.terminate()


def cluster(port, host="127.0.0.1"):
    return f"[cluster]\r\nredis=redis://{host}:{port}\r\n"


def run(binary, work, base, redis_port, parts):
    steps = (burst_case, steady_cases, dns_case, starved_case)
    for number, step in enumerate(steps, 1):
        if number in parts:
            step(binary, work, base, redis_port)


def burst_case(binary, work, base, redis_port):
    print("1. 100 searches at once, verifications meanwhile (goal: slowest < 50 ms, p99 < 20 ms "
          "through Redis 20 ms away; < 10 ms in the process)", flush=True)
    proxy, proxy_port = start_proxy(redis_port, 0.020)
    for label, extra, first in (("Redis 20 ms away", cluster(proxy_port), 1000000),
                                ("record in the process", "", 2000000)):
        async def go(process, port, admin, first=first):
            await wechat.exchange(port, wechat.verification(), 5)  # warm
            return await burst(port, base, 100, first)
        slowest, p99, count = with_program(binary, work, base, extra, "burst", go)
        print(f"   {label}: slowest {slowest:.1f} ms, p99 {p99:.1f} ms ({count} verifications)",
              flush=True)
    proxy.terminate()


def steady_cases(binary, work, base, redis_port):
    for label, delay, rate, seconds, goal in (("2a", 0.030, 20, 20, "p99 < 20 ms"),
                                              ("2b", 0.100, 10, 40, "none over 5 s")):
        print(f"{label}. Redis {delay * 1000:.0f} ms away, {rate} searches a second for {seconds} s "
              f"(goal: {goal})", flush=True)
        proxy, proxy_port = start_proxy(redis_port, delay)

        async def go(process, port, admin):
            return await steady(port, base, rate, seconds, 3000000 + int(delay * 1e6))
        subscribes, verifications = with_program(binary, work, base, cluster(proxy_port),
                                                 "steady", go)
        print(f"   subscribes: {describe(subscribes)}")
        print(f"   verifications: {describe(verifications)}", flush=True)
        proxy.terminate()


def dns_case(binary, work, base, redis_port):
    print("3. Redis, or a sentinel, named by a host whose DNS server does not answer (goal: every "
          "subscribe and verification answered, SIGTERM within 5 s)", flush=True)
    if os.geteuid() != 0:
        print("   skipped: needs root")
        return
    dns = black_hole_dns()
    resolv = os.path.join(work, "resolv.conf")
    with open(resolv, "w") as f:
        f.write("nameserver 127.0.0.2\noptions timeout:5 attempts:2\n")
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n")
    # The program in a mount namespace of its own, seeing these two files.
    prefix = ("unshare", "--mount", "--propagation", "private", "sh", "-c",
              f"mount --bind {resolv} /etc/resolv.conf && mount --bind {hosts} /etc/hosts "
              "&& exec \"$0\" \"$@\"")
    stand_ins_named = topology.settings_for(base, cluster(redis_port, "redis.bench.invalid"))
    named = (("Redis's name", stand_ins_named, 4000000),
             ("a sentinel's name", topology.settings_for(
                 base, "[cluster]\r\nredis=redis-sentinel://sentinel.bench.invalid:"
                 f"{redis_port}/mymaster\r\n"), 4100000),
             # The services left on their placeholders: every search waits on a name too.
             ("Redis's and the services' names", (f"[setting]\r\nToken={wechat.TOKEN}\r\n"
              "[wechat]\r\nmax_clock_skew=86400\r\n[limits]\r\nfollower_per_minute=0\r\n"
              + cluster(redis_port, "redis.bench.invalid")).encode(), 4200000))
    for label, settings, first in named:
        async def go(process, port, admin, first=first):
            running = asyncio.Event()
            running.set()
            subscribes = asyncio.create_task(sample_while(port, wechat.subscribe(), running, 0.05))
            verifications = asyncio.create_task(
                sample_while(port, wechat.verification(), running, 0.05))
            searches = [asyncio.create_task(wechat.exchange(
                port, wechat.message(f"星际{first + i}", f"oDns{i}", first + i), 30))
                for i in range(20)]
            await asyncio.sleep(10)
            running.clear()
            subscribes, verifications = await subscribes, await verifications
            # Stopped with searches still waiting on the outside services' names as well.
            more = [asyncio.create_task(wechat.exchange(
                port, wechat.message(f"星际{first + 100 + i}", f"oDns{i}", first + 100 + i), 30))
                for i in range(5)]
            await asyncio.sleep(1)
            stopped = await asyncio.to_thread(topology.stop, process, 30)
            await asyncio.gather(*searches, *more)
            return subscribes, verifications, stopped
        process, port, _ = topology.start_program(binary, work, settings, "dns", (), prefix)
        subscribes, verifications, stopped = asyncio.run(go(process, port, None))
        with open(os.path.join(work, "dns.log"), errors="replace") as log:
            lines = log.readlines()
        said = [line.strip() for line in lines if "redis at" in line]
        left = [line.strip() for line in lines if "left the lookup" in line]
        print(f"   {label}: the program said: {said[0] if said else 'nothing about Redis'}")
        print(f"   at its stop: {left[0] if left else 'nothing about the lookup'}")
        print(f"   subscribes: {describe(subscribes)}")
        print(f"   verifications: {describe(verifications)}")
        print(f"   SIGTERM with 5 searches in flight: "
              f"{'exit after %.2f s' % stopped if stopped else 'killed after 30 s'}", flush=True)
    dns.close()


def starved_case(binary, work, base, redis_port):
    print("4. Descriptors exhausted, one connection waiting on the admin port (goal: under 10% "
          "of a core)", flush=True)

    async def starve(process, port, admin):
        held = []
        for _ in range(100):  # more than the limit: the rest wait in the backlog
            try:
                held.append(socket.create_connection(("127.0.0.1", port), timeout=1))
            except OSError:
                break
        # Once the program has taken all it can, the admin connection is one it cannot accept.
        for _ in range(40):
            if len(os.listdir(f"/proc/{process.pid}/fd")) >= 48:
                break
            await asyncio.sleep(0.05)
        waiting = socket.create_connection(("127.0.0.1", admin), timeout=1)
        await asyncio.sleep(1)
        before = topology.cpu_seconds([process.pid])
        await asyncio.sleep(5)
        used = (topology.cpu_seconds([process.pid]) - before) / 5
        waiting.close()
        for each in held:
            each.close()
        return used
    used = with_program(binary, work, base, "", "starved", starve,
                        ("--admin", "127.0.0.1:0"), ("prlimit", "--nofile=48"))
    print(f"   {used * 100:.1f}% of a core", flush=True)


if __name__ == "__main__":
    # The cases to run, "1,2,3,4" (all) unless told.
    main(sys.argv[1], {int(n) for n in (sys.argv[2] if len(sys.argv) > 2 else "1,2,3,4").split(",")})
