"""What the end-to-end timing probes share: a slow stand-in server, the endpoint started on a
settings file, and one follower message sent and timed."""

import contextlib
import http.server
import os
import socket
import statistics
import sys
import tempfile
import threading
import time

from . import topology, wechat


def serve(handler):
    """Starts a threading stand-in with the handler on a free loopback port; gives its base URL."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f"http://127.0.0.1:{server.server_address[1]}"


@contextlib.contextmanager
def running_endpoint(binary, settings_text, with_pid=False):
    """The headless endpoint on a free port with the given settings (written in code page 936);
    gives its port (and process id, when asked) and stops it afterwards."""
    with tempfile.TemporaryDirectory() as work:
        endpoint, port, _ = topology.start_program(binary, work, settings_text.encode("gbk"),
                                                   "gzh")
        try:
            yield (port, endpoint.pid) if with_pid else port
        finally:
            topology.stop(endpoint)


def message(content, token="t"):
    """A follower's text message as WeChat posts it, signed for the token."""
    return wechat.message(content, "oU1", token=token)


def ask(port, request):
    """Sends the request, reads the answer to the close; gives the seconds taken and the answer."""
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(request)
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    return time.perf_counter() - started, reply


def report(times, delays):
    """Prints the median end-to-end time against the sum of the requests' own delays."""
    median = statistics.median(times)
    print(f"end to end: median {median * 1000:.0f} ms over {len(times)} runs "
          f"(min {min(times) * 1000:.0f}, max {max(times) * 1000:.0f})")
    print(f"sum of the requests' delays: {delays * 1000:.0f} ms; ratio {median / delays:.2f}")
