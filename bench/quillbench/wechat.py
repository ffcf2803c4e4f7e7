"""WeChat's side of the exchange: signatures, the requests it sends, and delivery as it does it
(each delivery waits 5 s for the passive reply, three deliveries in all)."""

import asyncio
import hashlib
import itertools
import os
import socket
import time

TOKEN = "t"
# The messages' CreateTime: fixed, so that a delivery repeated later is the same event.
TIMESTAMP = "1765432100"
NONCE = "271828"
# WeChat signs each delivery with a nonce of its own; the endpoint refuses a signed query that
# comes again with another request.
_nonces = itertools.count(int(NONCE))


def fresh_nonce():
    """Unique across the probes' processes too: a forked verifier must not sign its query with
    the nonce a message of its parent's already had."""
    return f"{os.getpid()}{next(_nonces)}"


def now():
    """This machine's Unix time, as WeChat signs its queries: the endpoint refuses stale ones."""
    return str(int(time.time()))


def signature(*parts):
    """WeChat's signature: SHA-1 of the parts sorted and joined."""
    return hashlib.sha1("".join(sorted(parts)).encode()).hexdigest()


def signed_query(token=TOKEN, timestamp=None, nonce=None):
    timestamp = timestamp or now()
    nonce = nonce or fresh_nonce()
    return f"signature={signature(token, timestamp, nonce)}&timestamp={timestamp}&nonce={nonce}"


def verification(token=TOKEN, echostr="42", http="1.1"):
    """An access verification request, its query in the order WeChat sends it (the endpoint reads
    the fields between their neighbours)."""
    timestamp, nonce = now(), fresh_nonce()
    return (f"GET /?signature={signature(token, timestamp, nonce)}&echostr={echostr}"
            f"&timestamp={timestamp}&nonce={nonce} HTTP/{http}\r\nHost: h\r\n\r\n").encode()


def message_xml(content, follower="oFollower", msg_id=None, msg_type="text", event=None):
    fields = (f"<ToUserName><![CDATA[gh_1]]></ToUserName><FromUserName><![CDATA[{follower}]]>"
              f"</FromUserName><CreateTime>{TIMESTAMP}</CreateTime>"
              f"<MsgType><![CDATA[{msg_type}]]></MsgType>")
    if event is not None:
        fields += f"<Event><![CDATA[{event}]]></Event>"
    else:
        fields += f"<Content><![CDATA[{content}]]></Content>"
    if msg_id is not None:
        fields += f"<MsgId>{msg_id}</MsgId>"
    return f"<xml>{fields}</xml>".encode()


def post(xml, follower="oFollower", token=TOKEN, http="1.1"):
    return (f"POST /?{signed_query(token)}&openid={follower} HTTP/{http}\r\nHost: h\r\n"
            f"Content-Length: {len(xml)}\r\n\r\n").encode() + xml


def message(content, follower="oFollower", msg_id=None, token=TOKEN, http="1.1"):
    """A follower's text message, signed."""
    return post(message_xml(content, follower, msg_id), follower, token, http)


def subscribe(follower="oFollower", token=TOKEN, http="1.1"):
    return post(message_xml("", follower, msg_type="event", event="subscribe"), follower, token,
                http)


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


async def timed_exchange(port, request, limit=30):
    """Seconds until the answer of one request came, or None when none came within `limit`."""
    started = time.monotonic()
    body = await exchange(port, request, limit)
    return None if body is None else time.monotonic() - started


async def deliver_like_wechat(port, request, timing=None, bodies=None):
    """Which delivery (1 to 3) got a reply, and whether that reply had a body; (0, False) when
    every delivery timed out and the follower saw the error prompt. `timing`, when given, gets
    the seconds from the first delivery to the reply, and `bodies` the reply's body."""
    start = time.monotonic()
    for delivery in (1, 2, 3):
        await asyncio.sleep(max(0.0, start + 5 * (delivery - 1) - time.monotonic()))
        body = await exchange(port, request, 5)
        if body is not None:
            if timing is not None:
                timing.append(time.monotonic() - start)
            if bodies is not None:
                bodies.append(body)
            return delivery, bool(body)
    return 0, False


def run_verifier(port, stop, results, http="1.1", pause=0.01):
    """Verification requests one after another until `stop` (an Event), from a process of its own
    (the client of a load would otherwise delay its reading); sends the latencies back on the
    pipe `results`."""
    request = verification(TOKEN, "42", http)
    latencies = []
    while not stop.is_set():
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(request)
            while s.recv(4096):
                pass
        latencies.append(time.monotonic() - started)
        time.sleep(pause)
    results.send(latencies)
