#!/usr/bin/env python3
"""How followers fare when the outside services are slow, with a client that delivers like WeChat:
each delivery waits 5 s for the passive reply, then the same bytes are delivered again, three
deliveries in all; after the third WeChat shows its error prompt. Every stand-in answers after
L ms (WeChat's own API at once). Prints, per L, for the six-match movie search and the path-A
share code: which delivery got the passive reply, whether a late reply came, and the outside
requests made for the message against the design's count. Then 1,000 movie searches from
different followers at once at L = 1000 ms: the share answered, the endpoint's peak threads and
RSS, and the p99 of verification requests sent meanwhile."""

import asyncio
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

TOKEN = "t"
# The HTTP version the bench's requests carry; "1.0" through nginx, so that answers come whole
# and the connection closes after each.
HTTP_VERSION = "1.1"
SEARCH_REQUESTS = 7  # the page, five item links and the "more" link
SHARE_REQUESTS = 9   # gateway 2, click chain 4, price 3
ANCHORS = "".join(f'<a href="http://v.example/paly/m{i}/1-1.html" target="_blank">电影{i}</a>\n'
                  for i in range(1, 7)).encode()


class StandIn:
    """Every outside service on one loopback port, answering after `delay` seconds."""

    def __init__(self):
        self.delay = 0.1
        self.requests = 0
        self.late = []
        self.token_fetches = 0
        self.shortened = 0
        self.open = 0  # requests being answered
        self.base = ""

    async def start(self):
        server = await asyncio.start_server(self.serve, "127.0.0.1", 0, backlog=8192)
        self.base = f"http://127.0.0.1:{server.sockets[0].getsockname()[1]}"
        return server

    async def serve(self, reader, writer):
        try:
            head = await reader.readuntil(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            method, path, _ = lines[0].split(" ", 2)
            headers = {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip()
                       for l in lines[1:] if ":" in l}
            body = await reader.readexactly(int(headers.get("content-length", "0")))
            if path.startswith("/_control"):
                status, extra, payload = self.control(path)
            elif path.startswith("/cgi-bin/"):
                status, extra, payload = self.wechat(path, body)
            else:
                self.requests += 1
                self.open += 1
                try:
                    # Waits out the delay, or until the endpoint gives up on the request.
                    if await asyncio.wait_for(reader.read(1), self.delay) == b"":
                        return
                except asyncio.TimeoutError:
                    pass
                finally:
                    self.open -= 1
                status, extra, payload = self.route(path, headers)
            reply = f"HTTP/1.1 {status}\r\nContent-Length: {len(payload)}\r\nConnection: close\r\n"
            reply += "".join(f"{k}: {v}\r\n" for k, v in extra) + "\r\n"
            writer.write(reply.encode("latin-1") + payload)
            await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, ValueError):
            pass
        finally:
            writer.close()

    def control(self, path):
        """The bench's own calls: "?delay=S" sets the delay and clears the counts; the answer is
        the counts so far."""
        if "delay=" in path:
            self.delay = float(path.split("delay=")[1])
            self.requests = 0
        return "200 OK", [], json.dumps(
            {"requests": self.requests, "late": len(self.late), "open": self.open,
             "token_fetches": self.token_fetches}).encode()

    def wechat(self, path, body):
        if path.startswith("/cgi-bin/stable_token"):
            self.token_fetches += 1
            return "200 OK", [], b'{"access_token":"TOKEN","expires_in":7200}'
        self.late.append(json.loads(body))
        return "200 OK", [], b'{"errcode":0,"errmsg":"ok"}'

    def route(self, path, headers):
        if path.startswith("/so.php"):
            return "200 OK", [], ANCHORS
        if path.startswith("/gettiny"):
            self.shortened += 1
            return "200 OK", [], f"http://s.example/{self.shortened}".encode()
        if path.startswith("/h5/"):
            if "_m_h5_tk=" not in headers.get("cookie", ""):
                return ("200 OK", [("Set-Cookie", "_m_h5_tk=" + "a" * 32 + "_1765432100123")],
                        '{"ret":["FAIL_SYS_TOKEN_EMPTY::令牌为空"]}'.encode())
            return "200 OK", [], ('{"data":{"content":"好物","url":"%s/s.click?e=1"},'
                                  '"ret":["SUCCESS"]}' % self.base).encode()
        hops = {"/s.click?e=1": "/t?e=1", "/t?e=1": "/t?e=2", "/t?e=2": "/t?e=3",
                "/t?e=3": "/item.htm?id=5566&x=1"}
        if path in hops:
            return "302 Found", [("Location", self.base + hops[path])], b""
        if path.startswith("/tkl/"):
            return "200 OK", [], (b'{"max_commission_rate":"20","coupon_click_url":"c",'
                                  b'"item_url":"i","x":1}')
        if path.startswith("/checkWhole"):
            return "200 OK", [], (b'{"id":"5566","price_coupons":"5","price_after_coupons":'
                                  b'"14.9","pic":"p","guid_content":1}')
        if path.startswith("/tbk/"):
            return "200 OK", [], '{"model":"￥AbCdEfGhIjK￥"}'.encode()
        return "404 Not Found", [], b""


def run_stand_in(ready):
    """The stand-in in a process of its own, so that the bench's clients never slow it."""
    async def serve():
        stand_in = StandIn()
        server = await stand_in.start()
        ready.send(stand_in.base)
        async with server:
            await server.serve_forever()
    asyncio.run(serve())


def control(base, query=""):
    import urllib.request
    with urllib.request.urlopen(f"{base}/_control{query}", timeout=10) as answer:
        return json.loads(answer.read())


def run_verifier(port, stop, results):
    """Verification requests one after another until `stop`, from a process of its own; sends the
    latencies back."""
    import socket
    timestamp, nonce = "1765432100", "271828"
    signature = hashlib.sha1("".join(sorted([TOKEN, timestamp, nonce])).encode()).hexdigest()
    request = (f"GET /?signature={signature}&echostr=42&timestamp={timestamp}&nonce={nonce} "
               f"HTTP/{HTTP_VERSION}\r\nHost: h\r\n\r\n").encode()
    latencies = []
    while not stop.is_set():
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(request)
            while s.recv(4096):
                pass
        latencies.append(time.monotonic() - started)
        time.sleep(0.01)
    results.send(latencies)


def signed_query():
    timestamp, nonce = "1765432100", "271828"
    signature = hashlib.sha1("".join(sorted([TOKEN, timestamp, nonce])).encode()).hexdigest()
    return f"signature={signature}&timestamp={timestamp}&nonce={nonce}"


def message(content, follower, msg_id):
    xml = (f"<xml><ToUserName><![CDATA[gh_1]]></ToUserName><FromUserName><![CDATA[{follower}]]>"
           f"</FromUserName><CreateTime>1765432100</CreateTime><MsgType><![CDATA[text]]>"
           f"</MsgType><Content><![CDATA[{content}]]></Content><MsgId>{msg_id}</MsgId></xml>"
           ).encode()
    return (f"POST /?{signed_query()}&openid={follower} HTTP/{HTTP_VERSION}\r\nHost: h\r\n"
            f"Content-Length: {len(xml)}\r\n\r\n").encode() + xml


async def exchange(port, request, limit):
    """One delivery: the body of the answer, or None when none came within `limit` seconds."""
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
    except OSError:
        return None
    try:
        writer.write(request)
        await writer.drain()
        reply = await asyncio.wait_for(reader.read(), limit)
        return reply.partition(b"\r\n\r\n")[2] if reply else None
    except (asyncio.TimeoutError, ConnectionError):
        return None
    finally:
        writer.close()


async def deliver_like_wechat(port, request, timing=None):
    """Which delivery (1 to 3) got a reply, and whether that reply had a body; (0, False) when
    every delivery timed out and the follower saw the error prompt. `timing`, when given, gets
    the seconds from the first delivery to the reply."""
    start = time.monotonic()
    for delivery in (1, 2, 3):
        await asyncio.sleep(max(0.0, start + 5 * (delivery - 1) - time.monotonic()))
        body = await exchange(port, request, 5)
        if body is not None:
            if timing is not None:
                timing.append(time.monotonic() - start)
            return delivery, bool(body)
    return 0, False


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


async def start_endpoint(binary, work, base, extra="", name="endpoint"):
    """Starts the program with the stand-in for every service, and `extra` settings after them;
    its settings and log are named after `name`. The process and the port it listens on."""
    host = base.removeprefix("http://")
    settings = (f"[setting]\r\nToken={TOKEN}\r\n关注回复=欢迎关注\r\n搜索词=\r\n[services]\r\n"
                f"video_search={base}\r\nshortener={base}\r\ncatalogue={base}\r\n"
                f"gateway={base}\r\nitem_hosts={host},a,b,c\r\nclick_host={host}\r\n"
                f"sharecode_api={base}\r\ncoupon_check={base}\r\nwechat_api={base}\r\n"
                "[wechat]\r\napp_id=wx0123456789abcdef\r\n"
                "app_secret=0123456789abcdef0123456789abcdef\r\n" + extra)
    path = os.path.join(work, f"{name}.ini")
    with open(path, "wb") as f:
        f.write(settings.encode("gbk"))
    process = await asyncio.create_subprocess_exec(
        binary, "--headless", "--listen", "127.0.0.1", "--port", "0", "--settings", path,
        stdout=asyncio.subprocess.PIPE, stderr=open(os.path.join(work, f"{name}.log"), "wb"))
    line = await process.stdout.readline()
    return process, int(line.decode().rsplit(":", 1)[1])


def status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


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
        port, message("星际", f"oFollower{i:05d}", first_id + i)) for i in range(searches)))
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
    import multiprocessing
    receive, send = multiprocessing.Pipe(duplex=False)
    stand_in = multiprocessing.Process(target=run_stand_in, args=(send,), daemon=True)
    stand_in.start()
    base = receive.recv()
    with tempfile.TemporaryDirectory() as work:
        process, port = await start_endpoint(binary, work, base)
        try:
            print(f"{'L ms':>5}  {'six-match search':<50} {'path-A share code':<50}")
            msg_id = 1
            for delay in (0.1, 0.5, 1.0, 2.0, 3.0):
                msg_id += 1
                search = await one_message(port, base, delay, "星际", SEARCH_REQUESTS, msg_id)
                msg_id += 1
                share = await one_message(port, base, delay, "复制￥AbCdEfGhIjK￥打开",
                                          SHARE_REQUESTS, msg_id)
                print(f"{delay * 1000:>5.0f}  {search:<50} {share:<50}", flush=True)
            await black_holed(port, base, msg_id + 1)
            await load(port, process.pid, base, searches)
        finally:
            process.terminate()
            await process.wait()
    stand_in.terminate()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1000))
