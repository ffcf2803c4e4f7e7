#!/usr/bin/env python3
"""Two instances sharing Redis behind nginx, on loopback, against one instance behind the same
nginx. First the retry-window figures of bench/retry_window_probe.py through nginx to the two
instances (which delivery got the passive reply, late replies, outside requests per message
against the design's count), then 1,000 searches at once at L = 1000 ms through nginx to one
instance and to two. Then subscribe throughput with ApacheBench through nginx: two instances
against one, median of seven rounds that alternate which goes first. Then an instance stopped
(a rolling restart) and one killed with 20 searches in flight: the share of followers who got
their movie list within WeChat's three tries from the other instance, and the outside requests
per message. Then Redis stopped and then killed: subscribes, verifications and searches through
nginx still answered, and how long the slowest took. Last, memory: the peak and 60 s after a
burst of distinct searches, one instance alone and two sharing Redis behind nginx. And the
failover: two instances sharing a primary with a password through three sentinels, searches at
ten a second through nginx while SENTINEL FAILOVER moves the primary (then while the primary is
killed): the followers answered, the seconds from the replica's promotion until a repeated
delivery on the other instance joins the first one's work again, the verification p99 meanwhile,
and the lines each instance logged about Redis.

Rows can be picked: the fourth argument is "all" or a comma-separated list of "window", "load",
"subscribe", "ends", "redis", "memory", "failover"."""

import asyncio
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import burst_memory_probe as burst_memory  # noqa: E402
import retry_window_probe as rw  # noqa: E402
from quillbench import stand_ins, topology, wechat  # noqa: E402
from quillbench.stand_ins import control  # noqa: E402

rw.HTTP_VERSION = "1.0"
SUBSCRIBE = wechat.message_xml("", "oBench", msg_type="event", event="subscribe").decode()


def cpu_ticks(pids):
    """User and system clock ticks of the given processes and of their children (nginx's
    workers)."""
    total = 0
    for pid in pids:
        children = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True)
        for one in [pid] + [int(child) for child in children.stdout.split()]:
            try:
                with open(f"/proc/{one}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                total += int(fields[11]) + int(fields[12])
            except OSError:
                pass
    return total


def ab_subscribe(port, work, requests, concurrency, pids=()):
    """Requests per second for the subscribe message through `port`, and the CPU time per
    request (microseconds) of `pids` meanwhile."""
    before = cpu_ticks(pids)
    path = os.path.join(work, "subscribe.xml")
    with open(path, "w") as f:
        f.write(SUBSCRIBE)
    out = subprocess.run(["ab", "-q", "-n", str(requests), "-c", str(concurrency), "-p", path,
                          "-T", "text/xml", f"http://127.0.0.1:{port}/?{wechat.signed_query()}"],
                         capture_output=True, text=True)
    failed = re.search(r"^Failed requests:\s*(\d+)", out.stdout, re.M)
    if out.returncode != 0 or failed is None or failed.group(1) != "0":
        print(out.stdout[-2000:], out.stderr[-2000:], file=sys.stderr)
    cpu = (cpu_ticks(pids) - before) * 1e6 / os.sysconf("SC_CLK_TCK") / requests
    return float(re.search(r"^Requests per second:\s*([\d.]+)", out.stdout, re.M).group(1)), cpu


async def retry_window(port, base, pid):
    print("Through nginx to two instances sharing Redis:")
    print(f"{'L ms':>5}  {'six-match search':<50} {'path-A share code':<50}")
    msg_id = 5000
    for delay in (0.1, 0.5, 1.0, 2.0, 3.0):
        msg_id += 1
        search = await rw.one_message(port, base, delay, f"星际{msg_id}", rw.SEARCH_REQUESTS,
                                      msg_id)
        msg_id += 1
        share = await rw.one_message(port, base, delay, "复制￥AbCdEfGhIjK￥打开",
                                     rw.SHARE_REQUESTS, msg_id)
        print(f"{delay * 1000:>5.0f}  {search:<50} {share:<50}", flush=True)
    await rw.black_holed(port, base, msg_id + 1)
    counts = stand_ins.control(base)
    print(f"late replies from the two instances: {counts['late']}, access token fetched "
          f"{counts['token_fetches']} time(s)")


async def redis_away(port, base, redis, how, first_id):
    """With Redis away, `how` being "stopped" (SIGSTOP: it keeps its connections and answers
    nothing, so calls wait out their time-out) or "killed" (connections refused): how many of
    200 subscribes, 200 verifications and 10 searches through nginx were answered, and the
    slowest of each."""
    if how == "stopped":
        redis.send_signal(signal.SIGSTOP)
    else:
        redis.kill()
        redis.wait()
    stand_ins.control(base, "?delay=0.1")
    verification = wechat.verification(http="1.0")
    subscribe = wechat.subscribe("oBench", http="1.0")
    rows = []
    for name, request, count, expect in (("subscribe", subscribe, 200, b"<xml>"),
                                         ("verification", verification, 200, b"42")):
        answered, slowest = 0, 0.0
        for _ in range(count):
            started = time.monotonic()
            body = await wechat.exchange(port, request, 5)
            slowest = max(slowest, time.monotonic() - started)
            answered += body is not None and body.startswith(expect)
        rows.append(f"{name} {answered}/{count} (slowest {slowest * 1000:.0f} ms)")
    answered, slowest = 0, 0.0
    for i in range(10):
        started = time.monotonic()
        body = await wechat.exchange(port, rw.message(f"星际{first_id + i}", f"oAway{i}", first_id + i), 5)
        slowest = max(slowest, time.monotonic() - started)
        answered += bool(body)
    rows.append(f"search {answered}/10 on the first delivery (slowest {slowest * 1000:.0f} ms, "
                f"the stand-in taking 100 ms)")
    print(f"Redis {how}: " + "; ".join(rows), flush=True)
    if how == "stopped":
        redis.send_signal(signal.SIGCONT)


IN_FLIGHT = 20


async def tries_after_the_first_elsewhere(first_port, front_port, request):
    """WeChat's three tries of one message, the first straight to one instance and the others
    through nginx: which try got a response, and its body ((0, None) when none did)."""
    start = time.monotonic()
    for delivery, port in ((1, first_port), (2, front_port), (3, front_port)):
        await asyncio.sleep(max(0.0, start + 5 * (delivery - 1) - time.monotonic()))
        body = await wechat.exchange(port, request, 5)
        if body is not None:
            return delivery, body
    return 0, None


async def instance_ends(binary, work, base, cluster, how, first_id):
    """Two fresh instances behind a front of their own; IN_FLIGHT searches (the stand-in taking
    3 s) start on the first, which is then stopped (SIGTERM, as a rolling restart does) or killed;
    WeChat's later tries reach the other through nginx."""
    a, a_port = await rw.start_endpoint(binary, work, base, cluster, f"{how}-a")
    b, b_port = await rw.start_endpoint(binary, work, base, cluster, f"{how}-b")
    nginx, (front,) = topology.start_nginx(os.path.join(work, how), {"pair": [a_port, b_port]})
    try:
        control(base, "?delay=3")
        tries = [asyncio.create_task(tries_after_the_first_elsewhere(
            a_port, front, rw.message(f"星际{first_id + i}", f"o{how}{i}", first_id + i)))
            for i in range(IN_FLIGHT)]
        await asyncio.sleep(0.5)
        (a.terminate if how == "stopped" else a.kill)()
        results = await asyncio.gather(*tries)
        counts = control(base)
        listed = [delivery for delivery, body in results if body and "电影1".encode() in body]
        nothing = sum(1 for _, body in results if body and "电影1".encode() not in body)
        by_try = ", ".join(f"{listed.count(d)} on try {d}" for d in (1, 2, 3) if d in listed)
        print(f"instance {how:<7} with {IN_FLIGHT} searches in flight: movie list "
              f"{len(listed)}/{IN_FLIGHT} ({len(listed) / IN_FLIGHT:.2f}; {by_try or 'none'}); "
              f"told nothing found {nothing}; outside requests per message "
              f"{counts['requests'] / IN_FLIGHT:.2f} / {rw.SEARCH_REQUESTS}", flush=True)
    finally:
        for process in (nginx, a, b):
            topology.stop(process)


def resp(port, *args, password=None):
    """One Redis command over a connection of its own (AUTH first with `password`): the reply
    decoded (bytes, int, list, or an Exception for an error reply)."""
    def encode(parts):
        out = [f"*{len(parts)}\r\n".encode()]
        for part in parts:
            part = part if isinstance(part, bytes) else str(part).encode()
            out += [f"${len(part)}\r\n".encode(), part, b"\r\n"]
        return b"".join(out)

    def read(stream):
        line = stream.readline().rstrip(b"\r\n")
        kind, rest = line[:1], line[1:]
        if kind == b"+":
            return rest
        if kind == b"-":
            return Exception(rest.decode())
        if kind == b":":
            return int(rest)
        if kind == b"$":
            return None if int(rest) < 0 else stream.read(int(rest) + 2)[:-2]
        if kind == b"*":
            return None if int(rest) < 0 else [read(stream) for _ in range(int(rest))]
        raise ConnectionError("no reply")

    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as connection:
            stream = connection.makefile("rb")
            if password:
                connection.sendall(encode(["AUTH", password]))
                read(stream)
            connection.sendall(encode(list(args)))
            return read(stream)
    except OSError as error:
        return error


def role_of(port):
    reply = resp(port, "ROLE", password="r3dis")
    return reply[0].decode() if isinstance(reply, list) else ""


def start_sentinel_set(work):
    """A primary and a replica with a password, three sentinels with one of their own: the
    processes, the primary's and the replica's ports, and the cluster section naming them."""
    processes, ports = [], []
    for name in ("primary", "replica"):
        port = topology.free_port()
        args = ["redis-server", "--port", str(port), "--bind", "127.0.0.1", "--save", "",
                "--appendonly", "no", "--dir", work, "--requirepass", "r3dis", "--masterauth",
                "r3dis"]
        if ports:
            args += ["--replicaof", "127.0.0.1", str(ports[0])]
        processes.append(subprocess.Popen(args, stdout=open(os.path.join(work, name + ".log"),
                                                            "wb"), stderr=subprocess.STDOUT))
        topology.wait_listening(port, "redis-server", processes[-1])
        ports.append(port)
    sentinels = []
    for i in range(3):
        port = topology.free_port()
        directory = os.path.join(work, f"sentinel{i}")
        os.makedirs(directory, exist_ok=True)
        config = os.path.join(directory, "sentinel.conf")
        with open(config, "w") as f:
            f.write(f"port {port}\nbind 127.0.0.1\ndir {directory}\n"
                    f"sentinel monitor mymaster 127.0.0.1 {ports[0]} 2\n"
                    "sentinel down-after-milliseconds mymaster 1000\n"
                    "sentinel failover-timeout mymaster 10000\n"
                    "sentinel auth-pass mymaster r3dis\nrequirepass s3ntinel\n"
                    "sentinel sentinel-pass s3ntinel\n")
        processes.append(subprocess.Popen(["redis-sentinel", config],
                                          stdout=open(config + ".log", "wb"),
                                          stderr=subprocess.STDOUT))
        topology.wait_listening(port, "redis-sentinel", processes[-1])
        sentinels.append(port)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        # The replica known and in sync, and each sentinel knowing the others: without that no
        # quorum agrees that a killed primary is down.
        replicas = resp(sentinels[0], "SENTINEL", "replicas", "mymaster", password="s3ntinel")
        others = [resp(port, "SENTINEL", "sentinels", "mymaster", password="s3ntinel")
                  for port in sentinels]
        if (isinstance(replicas, list) and replicas and role_of(ports[1]) == "slave"
                and all(isinstance(o, list) and len(o) == 2 for o in others)):
            break
        time.sleep(0.1)
    names = ",".join(f"127.0.0.1:{port}" for port in sentinels)
    cluster = (f"[cluster]\r\nredis=redis-sentinel://:r3dis@{names}/mymaster\r\n"
               "sentinel_password=s3ntinel\r\n")
    return processes, ports, sentinels, cluster


async def failover(binary, work, base, how, first_id):
    """Searches at ten a second for 12 s through nginx to two instances sharing a primary through
    sentinels; after 3 s the primary moves (`how`: "SENTINEL FAILOVER", or "killed")."""
    directory = os.path.join(work, how.split()[0].lower())
    os.makedirs(directory, exist_ok=True)
    processes, (primary, replica), sentinels, cluster = start_sentinel_set(directory)
    a, a_port = await rw.start_endpoint(binary, directory, base, cluster, "fa")
    b, b_port = await rw.start_endpoint(binary, directory, base, cluster, "fb")
    nginx, (front,) = topology.start_nginx(os.path.join(directory, "nginx"), {"f": [a_port, b_port]})
    b_log = os.path.join(directory, "fb.log")
    try:
        control(base, "?delay=0.3")
        started = time.monotonic()
        stream = []
        for i in range(120):
            stream.append(asyncio.create_task(wechat.exchange(
                front, rw.message(f"星际{first_id + i}", f"oF{i}", first_id + i), 6)))
            if i == 30:
                if how == "killed":
                    processes[0].kill()
                else:
                    while not isinstance(resp(sentinels[0], "SENTINEL", "FAILOVER", "mymaster",
                                              password="s3ntinel"), bytes):
                        await asyncio.sleep(0.1)
            await asyncio.sleep(max(0.0, started + (i + 1) / 10 - time.monotonic()))
        verifications = []

        async def verify():
            while not all(task.done() for task in stream):
                begun = time.monotonic()
                await wechat.exchange(a_port, wechat.verification(http="1.0"), 5)
                verifications.append(time.monotonic() - begun)
                await asyncio.sleep(0.05)
        verifier = asyncio.create_task(verify())
        while role_of(replica) != "master" and time.monotonic() < started + 30:
            await asyncio.sleep(0.05)
        promoted = time.monotonic()
        # Until a repeated delivery on the other instance joins the first one's work: its title
        # is then searched once for the two deliveries.
        shared_after, k = None, 0
        while shared_after is None and time.monotonic() < promoted + 15:
            k += 1
            title = f"share{first_id + k}"
            request = rw.message(title, f"oS{k % 10}", first_id + 500 + k)
            first = asyncio.create_task(wechat.exchange(a_port, request, 6))
            await asyncio.sleep(0.05)
            await wechat.exchange(b_port, request, 6)
            await first
            # The site is asked for the title with every byte percent-encoded.
            encoded = "".join(f"%{byte:02X}" for byte in title.encode())
            if control(base, "?with=" + urllib.parse.quote(encoded)) == 1:
                shared_after = time.monotonic() - promoted
        bodies = await asyncio.gather(*stream)
        await verifier
        answered = sum(1 for body in bodies if body and "电影1".encode() in body)
        lines = [sum(1 for line in open(os.path.join(directory, name + ".log"), errors="replace")
                     if "quillfern: redis at" in line) for name in ("fa", "fb")]
        ordered = sorted(verifications) or [0.0]
        p99 = ordered[int(0.99 * (len(ordered) - 1))] * 1000
        print(f"{how}: followers answered {answered}/{len(bodies)}; sharing again "
              f"{'%.2f s' % shared_after if shared_after is not None else 'never (15 s)'} after the "
              f"promotion; verification p99 {p99:.1f} ms (slowest "
              f"{max(verifications, default=0) * 1000:.0f} ms); log lines about Redis "
              f"{lines[0]} and {lines[1]}", flush=True)
    finally:
        for process in [nginx, a, b] + processes:
            topology.stop(process)


async def memory_after_a_burst(binary, work, base, cluster, searches):
    """Resident memory of one instance alone, then of two sharing Redis behind nginx: at start,
    the peak, and 60 s after `searches` distinct searches."""
    control(base, "?delay=0")
    print(f"\nMemory, {searches} distinct searches then 60 s quiet (MB: start / peak / 60 s on):")
    for count in (1, 2):
        instances = [await rw.start_endpoint(binary, work, base, cluster, f"burst{count}-{i}")
                     for i in range(count)]
        nginx, (front,) = topology.start_nginx(os.path.join(work, f"burst{count}"),
                                               {"burst": [port for _, port in instances]})
        try:
            start = [topology.status(p.pid, "VmRSS") for p, _ in instances]
            answered = await burst_memory.burst(front, searches)
            await asyncio.sleep(60)
            rows = [f"{s / 1024:.1f} / {topology.status(p.pid, 'VmHWM') / 1024:.1f} / "
                    f"{topology.status(p.pid, 'VmRSS') / 1024:.1f}"
                    for s, (p, _) in zip(start, instances)]
            print(f"  {count} instance(s): " + "; ".join(rows) + f"  (answered {answered})",
                  flush=True)
        finally:
            for process in [nginx] + [p for p, _ in instances]:
                topology.stop(process)


async def main(binary, searches, requests, rows, burst_searches=100000):
    everything = rows == "all"
    rows = set(rows.split(","))
    stand_in, base = stand_ins.start_in_process_of_its_own()
    with tempfile.TemporaryDirectory() as work:
        redis, redis_port = topology.start_redis(work)
        cluster = f"[cluster]\r\nredis=redis://127.0.0.1:{redis_port}\r\n"
        a, a_port = await rw.start_endpoint(binary, work, base, cluster, "a")
        b, b_port = await rw.start_endpoint(binary, work, base, cluster, "b")
        nginx, (one_port, both_port) = topology.start_nginx(
            work, {"one": [a_port], "both": [a_port, b_port]})
        try:
            if everything or "window" in rows:
                await retry_window(both_port, base, a.pid)
            if everything or "load" in rows:
                print("\nOne instance behind nginx:")
                await rw.load(one_port, a.pid, base, searches)
                print("Two instances behind the same nginx:")
                await rw.load(both_port, a.pid, base, searches, 2000000)
            if everything or "subscribe" in rows:
                subscribe_rounds(work, requests, nginx, a, b, one_port, both_port)
            if everything or "ends" in rows:
                print()
                await instance_ends(binary, work, base, cluster, "stopped", 3000000)
                await instance_ends(binary, work, base, cluster, "killed", 3100000)
            if everything or "redis" in rows:
                print()
                await redis_away(both_port, base, redis, "stopped", 900000)
                await redis_away(both_port, base, redis, "killed", 910000)
            if everything or "failover" in rows:
                print("\nThe primary moved under two instances sharing it through sentinels:")
                await failover(binary, work, base, "SENTINEL FAILOVER", 5000000)
                await failover(binary, work, base, "killed", 5100000)
            if everything or "memory" in rows:
                if redis.poll() is not None:  # killed by the rows before: a new one
                    redis, redis_port = topology.start_redis(work)
                    cluster = f"[cluster]\r\nredis=redis://127.0.0.1:{redis_port}\r\n"
                await memory_after_a_burst(binary, work, base, cluster, burst_searches)
        finally:
            for process in (nginx, a, b, redis):
                topology.stop(process)
    stand_in.terminate()


def subscribe_rounds(work, requests, nginx, a, b, one_port, both_port):
    """Subscribe throughput through nginx to one instance and to two, and CPU per request."""
    # Every request costs two loopback connections (client to nginx, nginx to the
    # instance), and on two cores shared by ab, nginx and the instances the runs vary by
    # a fifth from one to the next: seven rounds.
    print(f"\nSubscribe through nginx, {requests} requests per run, median of 7 rounds:")
    # CPU per request: nginx with its workers and both instances, whichever is loaded.
    print(f"{'c':>3} {'one instance rps':>17} {'two instances rps':>18} {'ratio':>6} "
          f"{'CPU us/request one':>19} {'two':>5}  (every run: one / two rps)")
    pids = [nginx.pid, a.pid, b.pid]
    for concurrency in (16, 64):
        runs = {"one": [], "two": []}
        for round_ in range(7):
            order = [("one", one_port), ("two", both_port)]
            for name, port in (order if round_ % 2 == 0 else order[::-1]):
                runs[name].append(ab_subscribe(port, work, requests, concurrency, pids))
        one, two = (statistics.median(r for r, _ in runs[n]) for n in ("one", "two"))
        cpu_one, cpu_two = (statistics.median(c for _, c in runs[n]) for n in ("one", "two"))
        each = " ".join(f"{x:.0f}/{y:.0f}" for (x, _), (y, _) in zip(runs["one"], runs["two"]))
        print(f"{concurrency:>3} {one:>17.0f} {two:>18.0f} {two / one:>6.2f} "
              f"{cpu_one:>19.1f} {cpu_two:>5.1f}  ({each})", flush=True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1000,
                     int(sys.argv[3]) if len(sys.argv) > 3 else 10000,
                     sys.argv[4] if len(sys.argv) > 4 else "all",
                     int(sys.argv[5]) if len(sys.argv) > 5 else 100000))
