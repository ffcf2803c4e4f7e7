#!/usr/bin/env python3
"""Who the endpoint answers, and how much one follower may spend: two instances sharing a Redis,
WeChat's callback addresses enforced, trusted proxy 127.0.0.1 (the bench names the client with
X-Real-IP), a limit of 6 per follower per minute, 300 s of clock skew; a third instance without a
Token. Prints, for each kind of unwanted request, the outside requests it cost, then one
follower's 20 titles within a minute spread over both instances: the site searches made in all
and the limit replies given."""

import asyncio
import os
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillbench import stand_ins, topology, wechat  # noqa: E402
from quillbench.stand_ins import control  # noqa: E402

LIMIT_REPLY = "请求太频繁，请稍后再试".encode()


def via_proxy(request, client):
    """The request as nginx passes it on for `client`."""
    line_end = request.index(b"\r\n") + 2
    return request[:line_end] + f"X-Real-IP: {client}\r\n".encode() + request[line_end:]


def signed_at(request, timestamp):
    """The request with its query signed at `timestamp` instead of now."""
    start = request.index(b"?") + 1
    end = request.index(b"&openid=")
    return request[:start] + wechat.signed_query(timestamp=timestamp).encode() + request[end:]


def wait_for_list(admin, name):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{admin}/callback-ips", timeout=2):
                return
        except OSError as error:
            why = error
            time.sleep(0.05)
    sys.exit(f"{name} has not fetched the callback list: {why}")


async def cost(base, port, request):
    """Outside requests the request caused, and the body it got."""
    before = control(base)["requests"]
    body = await wechat.exchange(port, request, 10)
    await asyncio.sleep(0.3)  # anything started late would show by now
    return control(base)["requests"] - before, body


async def main(binary):
    stand_in, base = stand_ins.start_in_process_of_its_own()
    control(base, "?delay=0.01")
    with tempfile.TemporaryDirectory() as work:
        redis, redis_port = topology.start_redis(work)
        extra = ("[cluster]\r\n"
                 f"redis=redis://127.0.0.1:{redis_port}\r\n"
                 "[wechat]\r\ncallback_ips=enforce\r\ntrusted_proxies=127.0.0.1\r\n")
        settings = topology.settings_for(base, extra, per_follower=6, clock_skew=300)
        a, a_port, a_admin = topology.start_program(binary, work, settings, "a",
                                                    ("--admin", "127.0.0.1:0"))
        b, b_port, b_admin = topology.start_program(binary, work, settings, "b",
                                                    ("--admin", "127.0.0.1:0"))
        no_token, no_token_port, _ = topology.start_program(
            binary, work, topology.settings_for(base, token=""), "no-token")
        try:
            wait_for_list(a_admin, "a")
            wait_for_list(b_admin, "b")
            wechat_ip = "101.226.103.9"
            rows = [
                ("a POST signed with the empty Token", no_token_port,
                 wechat.message("星际", msg_id=1, token="")),
                ("a query 3 days old, from WeChat's address", a_port,
                 via_proxy(signed_at(wechat.message("星际", msg_id=2),
                                     str(int(time.time()) - 3 * 86400)), wechat_ip)),
                ("a listed-elsewhere address, enforce", a_port,
                 via_proxy(wechat.message("星际", msg_id=3), "6.6.6.6")),
                ("the same from WeChat's address (the control)", a_port,
                 via_proxy(wechat.message("星际", msg_id=4), wechat_ip)),
            ]
            print(f"{'request':<48} outside requests")
            for name, port, request in rows:
                requests, _ = await cost(base, port, request)
                print(f"{name:<48} {requests}")

            control(base, "?delay=0.01")
            limited = 0
            late_costs = 0
            for i in range(20):
                port = a_port if i % 2 == 0 else b_port
                request = via_proxy(wechat.message(f"电影{i}", follower="oOneFollower",
                                                   msg_id=100 + i), wechat_ip)
                requests, body = await cost(base, port, request)
                if i >= 6:
                    late_costs += requests
                if body and LIMIT_REPLY in body:
                    limited += 1
            counts = control(base)
            print(f"one follower's 20 titles in a minute over two instances: "
                  f"{counts['searches']} site searches in all, {limited} limit reply, "
                  f"{late_costs} outside requests for the 7th to 20th")
        finally:
            for process in (a, b, no_token, redis):
                topology.stop(process)
            stand_in.terminate()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
