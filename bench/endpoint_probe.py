#!/usr/bin/env python3
"""Small jobs for bench/endpoint_load.sh: the settings file, signed queries, one request, the nginx
configuration, the report, and the idle-connection measurement."""

import base64
import os
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillbench import topology  # noqa: E402
from quillbench.wechat import NONCE, now, signature  # noqa: E402

# One signed time for the whole run: ab sends the same query for minutes, so the settings allow a
# day of clock skew (the check is made all the same).
TIMESTAMP = now()

WELCOME = "欢迎关注！回复电影名即可搜索，回复“测试”看看效果。"
# The account's keys for the safe-mode rows.
AES_KEY = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG"
APP_ID = "wxb11529c136998cb6"


def settings(path, token):
    text = (f"[setting]\r\nToken={token}\r\n关注回复={WELCOME}\r\n搜索词=\r\n"
            f"[wechat]\r\napp_id={APP_ID}\r\nencoding_aes_key={AES_KEY}\r\n"
            "max_clock_skew=86400\r\n")
    with open(path, "wb") as f:
        f.write(text.encode("gbk"))


# A signed query comes again only with the request it was signed for: each scenario (its request
# sent again and again, as WeChat repeats a delivery) has a nonce of its own.
VERIFY_NONCE, SUBSCRIBE_NONCE, SAFE_NONCE = NONCE, NONCE + "1", NONCE + "2"


def query(token, echostr):
    """A signed query in the order WeChat sends it; without echostr for a message."""
    echo = f"&echostr={echostr}" if echostr else ""
    nonce = VERIFY_NONCE if echostr else SUBSCRIBE_NONCE
    print(f"signature={signature(token, TIMESTAMP, nonce)}{echo}&timestamp={TIMESTAMP}"
          f"&nonce={nonce}")


SUBSCRIBE = ("<xml><ToUserName><![CDATA[gh_benchaccount]]></ToUserName>"
             "<FromUserName><![CDATA[oBenchFollower0000000000000]]></FromUserName>"
             "<CreateTime>1765432100</CreateTime><MsgType><![CDATA[event]]></MsgType>"
             "<Event><![CDATA[subscribe]]></Event><EventKey><![CDATA[]]></EventKey></xml>")


def subscribe_body():
    sys.stdout.write(SUBSCRIBE)


def safe_subscribe(body_path, token):
    """Writes the subscribe as a safe-mode delivery to body_path; prints its signed query."""
    key = base64.b64decode(AES_KEY + "=")
    message = SUBSCRIBE.encode()
    plain = os.urandom(16) + len(message).to_bytes(4, "big") + message + APP_ID.encode()
    pad = 32 - len(plain) % 32
    plain += bytes([pad]) * pad
    cipher = subprocess.run(["openssl", "enc", "-aes-256-cbc", "-nopad", "-K", key.hex(), "-iv",
                             key[:16].hex()], input=plain, capture_output=True, check=True).stdout
    encrypt = base64.b64encode(cipher).decode()
    with open(body_path, "w") as f:
        f.write("<xml><ToUserName><![CDATA[gh_benchaccount]]></ToUserName>"
                f"<Encrypt><![CDATA[{encrypt}]]></Encrypt></xml>")
    print(f"signature={signature(token, TIMESTAMP, SAFE_NONCE)}&timestamp={TIMESTAMP}"
          f"&nonce={SAFE_NONCE}&openid=oBenchFollower0000000000000&encrypt_type=aes"
          f"&msg_signature={signature(token, TIMESTAMP, SAFE_NONCE, encrypt)}")


def fetch(port, method, path, body_file=None):
    body = open(body_file, "rb").read() if body_file else b""
    head = f"{method} {path} HTTP/1.0\r\nHost: 127.0.0.1\r\n"
    if body_file:
        head += f"Content-Type: text/xml\r\nContent-Length: {len(body)}\r\n"
    with socket.create_connection(("127.0.0.1", int(port)), timeout=10) as s:
        s.sendall(head.encode() + b"\r\n" + body)
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    _, _, payload = reply.partition(b"\r\n\r\n")
    if not payload:
        sys.exit(f"no answer body for {method} {path}: {reply!r}")
    sys.stdout.buffer.write(payload)


def free_port():
    print(topology.free_port())


def nginx_literal(path):
    data = open(path, "rb").read()
    if any(c in data for c in b"'\\$"):
        sys.exit(f"{path}: the reply holds a character nginx would interpret")
    return "'" + data.decode("latin-1") + "'"


def nginx_conf(work, port, verify_reply, subscribe_reply, safe_reply):
    # Written and read as latin-1 so the reply's bytes pass through unchanged.
    sys.stdout.buffer.write(f"""
worker_processes 2;
pid {work}/nginx.pid;
error_log {work}/nginx.err;
daemon on;
events {{ worker_connections 4096; }}
http {{
  access_log {work}/nginx-access.log;  # one line per request, as the endpoint writes
  keepalive_timeout 0;
  client_body_temp_path {work}/body;
  default_type text/html;
  server {{
    listen 127.0.0.1:{port};
    location / {{
      if ($arg_echostr) {{ return 200 {nginx_literal(verify_reply)}; }}
      if ($arg_encrypt_type) {{ return 200 {nginx_literal(safe_reply)}; }}
      return 200 {nginx_literal(subscribe_reply)};
    }}
  }}
}}
""".encode("latin-1"))


def report(path):
    runs = {}
    for line in open(path):
        scenario, concurrency, server, rps, p99, cpu = line.split()
        runs.setdefault((scenario, int(concurrency), server), []).append(
            (float(rps), float(p99), int(cpu)))
    print(f"{'scenario':10} {'c':>3} | {'endpoint rps':>12} {'p99 ms':>7} {'cpu us':>6} | "
          f"{'nginx rps':>10} {'p99 ms':>7} {'cpu us':>6} | {'rps ratio':>9} {'cpu ratio':>9}")
    for scenario in ("verify", "subscribe", "safe"):
        for concurrency in sorted({c for s, c, _ in runs if s == scenario}):
            row = {}
            for server in ("endpoint", "nginx"):
                samples = runs[(scenario, concurrency, server)]
                row[server] = [statistics.median(x) for x in zip(*samples)]
            e, n = row["endpoint"], row["nginx"]
            print(f"{scenario:10} {concurrency:>3} | {e[0]:>12.0f} {e[1]:>7.2f} {e[2]:>6.0f} | "
                  f"{n[0]:>10.0f} {n[1]:>7.2f} {n[2]:>6.0f} | {e[0] / n[0]:>9.2f} "
                  f"{(e[2] / n[2] if n[2] else float('nan')):>9.2f}")
    print("safe-mode subscribe against plain subscribe, the endpoint's own rates:")
    for concurrency in sorted({c for s, c, _ in runs if s == "safe"}):
        safe = statistics.median(r for r, _, _ in runs[("safe", concurrency, "endpoint")])
        plain = statistics.median(r for r, _, _ in runs[("subscribe", concurrency, "endpoint")])
        print(f"  c={concurrency:<3} {safe:>8.0f} / {plain:>8.0f} rps = {safe / plain:.2f}")


def rss_kb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def idle(port, count, pid):
    sockets = []
    try:
        for _ in range(int(count)):
            sockets.append(socket.create_connection(("127.0.0.1", int(port)), timeout=5))
        time.sleep(1)  # let the endpoint accept them all
        print(f"endpoint RSS with {len(sockets)} idle connections: {rss_kb(pid) / 1024:.1f} MB")
    finally:
        for s in sockets:
            s.close()


def poll_status(port, results_path):
    """Fetches the status page (JSON) once a second until killed; after each fetch rewrites
    `results_path` with one line: the fetches and their median and slowest milliseconds."""
    took = []
    while True:
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", int(port)), timeout=10) as s:
            s.sendall(b"GET /status?format=json HTTP/1.1\r\nHost: h\r\n\r\n")
            while s.recv(65536):
                pass
        took.append((time.monotonic() - started) * 1000)
        with open(results_path, "w") as f:
            f.write(f"the status page fetched {len(took)} times meanwhile: median "
                    f"{statistics.median(took):.1f} ms, slowest {max(took):.1f} ms\n")
        time.sleep(max(0.0, 1 - (time.monotonic() - started)))


COMMANDS = {
    "poll-status": poll_status,
    "settings": settings, "query": query, "subscribe-body": subscribe_body, "fetch": fetch,
    "safe-subscribe": safe_subscribe,
    "free-port": free_port, "nginx-conf": nginx_conf, "report": report, "idle": idle,
}

if __name__ == "__main__":
    COMMANDS[sys.argv[1]](*sys.argv[2:])
