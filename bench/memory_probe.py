#!/usr/bin/env python3
"""Peak and settled memory of the endpoint while four movie searches run at once against a site
whose search page (and every other answer) is 40 MB."""

import http.server
import sys
import threading
import time

from quillbench import topology  # noqa: E402
from quillbench.timing import ask, message, running_endpoint, serve

PAGE_BYTES = 40 << 20
SEARCHES = 4
FILLER = (b"<p>" + b"x" * 1020 + b"</p>\n") * (PAGE_BYTES // 1030)


class LargeHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        body = FILLER + b'<a href="http://v.example/paly/m1/1-1.html" target="_blank">m</a>\n'
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass  # the endpoint stopped reading at its limit

    def log_message(self, *args):
        pass


def main(binary):
    base = serve(LargeHandler)
    settings = ("[setting]\r\nToken=t\r\n搜索词=\r\n[services]\r\n"
                f"video_search={base}\r\nshortener={base}\r\ncatalogue={base}\r\n"
                # one follower asks every time: no limit per follower here
                "[limits]\r\nfollower_per_minute=0\r\n")
    with running_endpoint(binary, settings, with_pid=True) as (port, pid):
        before = topology.status(pid, "VmRSS")
        threads = [threading.Thread(target=ask, args=(port, message(f"电影{i}")))
                   for i in range(SEARCHES)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        time.sleep(1)
        after = topology.status(pid, "VmRSS")
        peak = topology.status(pid, "VmHWM")
    print(f"{SEARCHES} searches at once, every answer {PAGE_BYTES >> 20} MB")
    print(f"RSS before {before / 1024:.1f} MB, peak {peak / 1024:.1f} MB, "
          f"1 s after {after / 1024:.1f} MB")


if __name__ == "__main__":
    main(sys.argv[1])
