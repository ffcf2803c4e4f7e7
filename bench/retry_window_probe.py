#!/usr/bin/env python3
"""How followers fare when the outside services are slow, with a client that delivers like WeChat:
each delivery waits 5 s for the passive reply, then the same bytes are delivered again, three
deliveries in all; after the third WeChat shows its error prompt. Every stand-in answers after
L ms (WeChat's own API at once). Prints, per L, for the six-match movie search and the path-A
share code: which delivery got the passive reply, whether a late reply came, and the outside
requests made for the message against the design's count (each message a title of its own, as
a title found is kept). Then the site down while the catalogue is healthy: searches after the
site opened, answered from the catalogue. Then an account WeChat refuses late replies (48001):
which followers get their answer on their next text. Then 1,000 movie searches from different followers,
each with a title of its own, at once at L = 1000 ms: the share answered, the endpoint's peak
threads and RSS, and the p99 of verification requests sent meanwhile."""

import asyncio
import os
import sys
import statistics
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillbench import stand_ins, topology, wechat  # noqa: E402
from quillbench.stand_ins import control  # noqa: E402
from quillbench.wechat import deliver_like_wechat  # noqa: E402

TOKEN = wechat.TOKEN
# The HTTP version the bench's requests carry; "1.0" through nginx, so that answers come whole
# and the connection closes after each.
HTTP_VERSION = "1.1"
SEARCH_REQUESTS = 7  # the page, five item links and the "more" link
SHARE_REQUESTS = 9   # gateway 2, click chain 4, price 3


def run_verifier(port, stop, results):
    wechat.run_verifier(port, stop, results, HTTP_VERSION)


def message(content, follower, msg_id):
    return wechat.message(content, follower, msg_id, TOKEN, HTTP_VERSION)


async def black_holed(port, base, msg_id):
    """Every service accepts and never answers: when the last delivery got its reply, and when
    the message's work stopped asking the services."""
    control(base, "?delay=100000")
    timing = []
    start = time.monotonic()
    delivery, had_body = await deliver_like_wechat(
        port, message("复制￥AbCdEfGhIjK￥打开", "oFollower", msg_id), timing)
    while control(base)["open"] > 0 and time.monotonic() < start + 120:
        await asyncio.sleep(0.2)
    ended = time.monotonic() - start
    replied = f"{'empty' if not had_body else 'a'} reply on delivery {delivery} at {timing[0]:.1f} s" \
        if delivery else "ERROR PROMPT"
    print(f"every service black-holed (share code): {replied}; the work stopped after "
          f"{ended:.1f} s ({control(base)['requests']} requests)")


async def site_down(port, base, first_id):
    """The site accepts and never answers while the catalogue is healthy (every other request
    taking 200 ms): five searches at once, each waiting out the site's time-out, open the site;
    then 40 more, one after another, are answered from the catalogue. Prints the share of those
    answered on WeChat's first delivery and their times against the catalogue's own."""
    control(base, "?delay=0.2&hang=/so.php")
    started = time.monotonic()
    for path in ("/api.php?m=so&name=x", "/api.php?m=lnk&id=1&url_type=2"):
        with urllib.request.urlopen(base + path, timeout=10) as answer:
            answer.read()
    catalogue = time.monotonic() - started  # its search, then its links (asked at once)
    first = await asyncio.gather(*(
        wechat.timed_exchange(port, message(f"坏站{first_id + i}", f"oDown{i}", first_id + i))
        for i in range(5)))
    later = []
    for i in range(5, 45):
        request = message(f"坏站{first_id + i}", f"oDown{i}", first_id + i)
        started = time.monotonic()
        body = await wechat.exchange(port, request, 5)
        later.append((time.monotonic() - started, body is not None and "目录1".encode() in body))
    counts = control(base, "?delay=0.1")
    answered = [took for took, listed in later if listed]
    slowest = max(answered) if answered else float("nan")
    print(f"site black-holed, catalogue healthy ({catalogue * 1000:.0f} ms by itself): the first "
          f"five searches {statistics.median(t for t in first if t) :.1f} s; the next 40 "
          f"answered from the catalogue on the first delivery {len(answered)}/40 "
          f"({len(answered) / 40:.2f}), median {statistics.median(answered) * 1000:.0f} ms, "
          f"slowest {slowest * 1000:.0f} ms ({slowest / catalogue:.2f} x the catalogue's own); "
          f"site requests {counts['searches']}", flush=True)


async def refused_account(binary, work, base, first_id, followers=4):
    """An account WeChat refuses customer-service messages (48001, as for an unverified
    subscription account), every outside request taking 12 s (so that each search ends 24 s in,
    after WeChat's last delivery): `followers` followers 1 s apart, each delivered like WeChat;
    then, 30 s after the first, each writes again. Prints what each last delivery got, the share
    whose next text got their list, and WeChat's API calls made after its first refusal."""
    process, port = await start_endpoint(binary, work, base, name="refused")
    try:
        control(base, "?delay=12&refuse=48001")
        pending = "正在为您查找".encode()
        start = time.monotonic()

        async def follower(i):
            await asyncio.sleep(i)
            bodies = []
            title = f"拒绝{first_id + i}"
            await deliver_like_wechat(
                port, message(title, f"oRefused{i}", first_id + i), bodies=bodies)
            last = bodies[0] if bodies else None
            await asyncio.sleep(max(0.0, start + 30 - time.monotonic()))
            body = await wechat.exchange(
                port, message("好", f"oRefused{i}", first_id + 100 + i), 5)
            return last, body is not None and f"【{title}】".encode("utf-8") in body

        results = await asyncio.gather(*(follower(i) for i in range(followers)))
        counts = control(base)
        control(base, "?delay=0.1")
        lasts = ", ".join("pending_reply" if last and pending in last else
                          ("empty" if last == b"" else "list" if last else "ERROR PROMPT")
                          for last, _ in results)
        picked = sum(1 for _, got in results if got)
        print(f"API answering 48001, services 12 s: last deliveries got {lasts}; the list on the "
              f"next text {picked}/{followers} ({picked / followers:.2f}); API calls "
              f"{counts['api_calls']}, of them after the first refusal "
              f"{counts['calls_after_refusal']}", flush=True)
    finally:
        topology.stop(process)


async def start_endpoint(binary, work, base, extra="", name="endpoint"):
    """Starts the program with the stand-in for every service, and `extra` settings after them;
    its settings and log are named after `name`. The process and the port it listens on."""
    process, port, _ = await asyncio.to_thread(
        topology.start_program, binary, work, topology.settings_for(base, extra), name)
    return process, port


def status(pid, field):
    return topology.status(pid, field)


async def one_message(port, base, delay, content, design, msg_id):
    late_before = control(base, f"?delay={delay}")["late"]
    delivery, had_body = await deliver_like_wechat(port, message(content, "oFollower", msg_id))
    deadline = time.monotonic() + 60
    while not had_body and control(base)["late"] == late_before and time.monotonic() < deadline:
        await asyncio.sleep(0.2)  # the late reply, if one comes
    await asyncio.sleep(0.2)
    counts = control(base)
    passive = (f"delivery {delivery}" if had_body
               else ("empty reply on 3" if delivery else "ERROR PROMPT"))
    late = "yes" if counts["late"] > late_before else "no"
    return f"{passive:<17} late: {late:<4} requests {counts['requests']} / {design}"


async def load(port, pid, base, searches, first_id=1000000):
    """`searches` followers' searches at once, their MsgIds counting from `first_id`."""
    import multiprocessing
    control(base, "?delay=1.0")
    peak = {"threads": 0}
    done = asyncio.Event()

    async def sample():
        while not done.is_set():
            peak["threads"] = max(peak["threads"], status(pid, "Threads"))
            await asyncio.sleep(0.05)

    stop = multiprocessing.Event()
    receive, send = multiprocessing.Pipe(duplex=False)
    verifier = multiprocessing.Process(target=run_verifier, args=(port, stop, send))
    verifier.start()
    sampler = asyncio.create_task(sample())
    results = await asyncio.gather(*(deliver_like_wechat(
        port, message(f"星际{i}", f"oFollower{i:05d}", first_id + i)) for i in range(searches)))
    done.set()
    await sampler
    stop.set()
    latencies = sorted(receive.recv())
    verifier.join()
    requests = control(base)["requests"]
    answered = sum(1 for _, had_body in results if had_body)
    p99 = latencies[int(len(latencies) * 0.99)] * 1000 if latencies else float("nan")
    print(f"{searches} searches at once at L = 1000 ms: answered {answered}/{searches} "
          f"({answered / searches:.2f}); outside requests per message "
          f"{requests / searches:.2f} / {SEARCH_REQUESTS}")
    print(f"  peak threads {peak['threads']}, peak RSS {status(pid, 'VmHWM') / 1024:.1f} MB; "
          f"verification p99 meanwhile {p99:.1f} ms over {len(latencies)} requests")


async def main(binary, searches):
    stand_in, base = stand_ins.start_in_process_of_its_own()
    with tempfile.TemporaryDirectory() as work:
        process, port = await start_endpoint(binary, work, base)
        try:
            print(f"{'L ms':>5}  {'six-match search':<50} {'path-A share code':<50}")
            msg_id = 1
            for delay in (0.1, 0.5, 1.0, 2.0, 3.0):
                msg_id += 1
                # A title of its own each time: a title found is kept and not searched again.
                search = await one_message(port, base, delay, f"星际{msg_id}", SEARCH_REQUESTS,
                                           msg_id)
                msg_id += 1
                share = await one_message(port, base, delay, "复制￥AbCdEfGhIjK￥打开",
                                          SHARE_REQUESTS, msg_id)
                print(f"{delay * 1000:>5.0f}  {search:<50} {share:<50}", flush=True)
            await black_holed(port, base, msg_id + 1)
            await site_down(port, base, 7000000)
            await refused_account(binary, work, base, 8000000)
        finally:
            topology.stop(process)
        # An endpoint of its own: the one above still holds the site open from the row before.
        process, port = await start_endpoint(binary, work, base, name="load")
        try:
            await load(port, process.pid, base, searches)
        finally:
            topology.stop(process)
    stand_in.terminate()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1000))
