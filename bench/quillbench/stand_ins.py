"""The outside services' stand-in: every service on one loopback port, answering after a delay the
bench sets, and counting what it was asked."""

import asyncio
import json
import urllib.parse
import urllib.request

# Titles starting with this are found nowhere; as the site and the catalogue see them in addresses.
UNKNOWN = "没有"
UNKNOWN_GBK = urllib.parse.quote(UNKNOWN.encode("gbk"))
UNKNOWN_UTF8 = urllib.parse.quote(UNKNOWN.encode("utf-8"))

ANCHORS = "".join(f'<a href="http://v.example/paly/m{i}/1-1.html" target="_blank">电影{i}</a>\n'
                  for i in range(1, 7)).encode()


class StandIn:
    """Every outside service on one loopback port, answering after `delay` seconds."""

    def __init__(self):
        self.delay = 0.1
        self.requests = 0
        self.late = []
        self.typings = 0
        # WeChat's answer to every send and typing indicator (0: taken), and the API calls it
        # answered: in all, and after the first refusal.
        self.refuse = 0
        self.api_calls = 0
        self.calls_after_refusal = 0
        self.refused = False
        self.token_fetches = 0
        self.searches = 0  # the site's search page alone
        self.catalogue = 0  # the catalogue's searches alone
        self.shortened = 0
        self.open = 0  # requests being answered
        self.hang = ""  # requests whose path starts with it are never answered ("": none)
        self.fail = False  # the site and the catalogue answer every search with a 500
        # Every service request's path and body, since the counts were last cleared.
        self.paths = []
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
                self.paths.append(path + " " + body.decode("latin-1"))
                self.open += 1
                hangs = bool(self.hang) and path.startswith(self.hang)
                try:
                    # Waits out the delay (or for ever, when hung), or until the endpoint gives up
                    # on the request.
                    wait = None if hangs else self.delay
                    if await asyncio.wait_for(reader.read(1), wait) == b"":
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
        """The bench's own calls: "?delay=S" sets the delay and clears the counts, "&hang=PREFIX"
        (after it) makes requests whose path starts with PREFIX never answered, "&refuse=ERRCODE"
        makes WeChat's API refuse every send and typing indicator with ERRCODE, "&fail=1" makes the
        site and the catalogue answer every search with a 500; the answer is the counts so far.
        "?with=TEXT" answers how many requests so far had TEXT in their path or body."""
        if "with=" in path:
            text = urllib.parse.parse_qs(path.split("?", 1)[1])["with"][0]
            return "200 OK", [], json.dumps(sum(text in p for p in self.paths)).encode()
        if "delay=" in path:
            query = urllib.parse.parse_qs(path.split("?", 1)[1])
            self.delay = float(query["delay"][0])
            self.hang = query.get("hang", [""])[0]
            self.refuse = int(query.get("refuse", ["0"])[0])
            self.fail = query.get("fail", ["0"])[0] == "1"
            self.api_calls = 0
            self.calls_after_refusal = 0
            self.refused = False
            self.requests = 0
            self.paths = []
            self.searches = 0
            self.catalogue = 0
        return "200 OK", [], json.dumps(
            {"requests": self.requests, "late": len(self.late), "open": self.open,
             "token_fetches": self.token_fetches, "searches": self.searches,
             "catalogue": self.catalogue, "typings": self.typings, "api_calls": self.api_calls,
             "calls_after_refusal": self.calls_after_refusal}).encode()

    def wechat(self, path, body):
        if path.startswith("/cgi-bin/stable_token"):
            self.token_fetches += 1
            return "200 OK", [], b'{"access_token":"TOKEN","expires_in":7200}'
        if path.startswith("/cgi-bin/getcallbackip"):
            # WeChat's addresses, and loopback: the bench's own deliveries come from WeChat.
            return "200 OK", [], b'{"ip_list":["101.226.62.77","101.226.103.0/25","127.0.0.0/8"]}'
        self.api_calls += 1
        if self.refused:
            self.calls_after_refusal += 1
        if self.refuse:
            self.refused = True
            return "200 OK", [], b'{"errcode":%d,"errmsg":"refused"}' % self.refuse
        if path.startswith("/cgi-bin/message/custom/typing"):
            self.typings += 1
        else:
            self.late.append(json.loads(body))
        return "200 OK", [], b'{"errcode":0,"errmsg":"ok"}'

    def route(self, path, headers):
        # A title starting with UNKNOWN is known to no service.
        unknown = UNKNOWN_GBK in path or UNKNOWN_UTF8 in path
        if self.fail and (path.startswith("/so.php") or path.startswith("/api.php?m=so")):
            return "500 Internal Server Error", [], b""
        if path.startswith("/so.php"):
            self.searches += 1
            return "200 OK", [], b"" if unknown else ANCHORS
        if path.startswith("/api.php?m=so"):
            self.catalogue += 1
            if unknown:
                return "200 OK", [], b'{"data":[]}'
            return "200 OK", [], json.dumps({"data": [
                {"name": f"目录{i}", "num": str(i)} for i in range(1, 4)]}).encode()
        if path.startswith("/api.php?m=lnk"):
            return "200 OK", [], json.dumps({"lnk": "http://c.example/" + path[-12:]}).encode()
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
    with urllib.request.urlopen(f"{base}/_control{query}", timeout=10) as answer:
        return json.loads(answer.read())


def start_in_process_of_its_own():
    """Starts the stand-in in a process of its own; its process and base address."""
    import multiprocessing
    receive, send = multiprocessing.Pipe(duplex=False)
    process = multiprocessing.Process(target=run_stand_in, args=(send,), daemon=True)
    process.start()
    return process, receive.recv()
