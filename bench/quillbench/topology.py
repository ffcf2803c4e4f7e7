"""The program, Redis and nginx on free loopback ports, each in a work directory of the caller's,
and what the probes read off a running process."""

import os
import socket
import subprocess
import sys
import time

from . import wechat


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, what, process=None):
    for _ in range(400):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if process is not None and process.poll() is not None:
                break
            time.sleep(0.025)
    sys.exit(f"{what} did not start on port {port}")


def settings_for(base, extra="", token=wechat.TOKEN, welcome="欢迎关注", per_follower=0,
                 clock_skew=86400):
    """A settings file (code page 936) with the stand-in at `base` for every outside service, and
    `extra` sections after them. By default no limit per follower (the probes send many searches
    as one follower) and a day of clock skew (ab sends one signed query for minutes); both checks
    are made all the same."""
    host = base.removeprefix("http://")
    text = (f"[setting]\r\nToken={token}\r\n关注回复={welcome}\r\n搜索词=\r\n[services]\r\n"
            f"video_search={base}\r\nshortener={base}\r\ncatalogue={base}\r\n"
            f"gateway={base}\r\nitem_hosts={host},a,b,c\r\nclick_host={host}\r\n"
            f"sharecode_api={base}\r\ncoupon_check={base}\r\nwechat_api={base}\r\n"
            "[wechat]\r\napp_id=wx0123456789abcdef\r\n"
            "app_secret=0123456789abcdef0123456789abcdef\r\n"
            f"max_clock_skew={clock_skew}\r\n[limits]\r\nfollower_per_minute={per_follower}\r\n"
            + extra)
    return text.encode("gbk")


def start_program(binary, work, settings, name="endpoint", args=(), prefix=()):
    """Starts the program headless on a free port with `settings` (bytes) written beside it, its
    log in the work directory; `prefix` runs it under another command (prlimit, unshare). Waits
    for its "listening on" line; the process, the port, and the admin port when `--admin` is
    among `args` (else None)."""
    path = os.path.join(work, f"{name}.ini")
    with open(path, "wb") as f:
        f.write(settings)
    process = subprocess.Popen(
        [*prefix, binary, "--headless", "--listen", "127.0.0.1", "--port", "0", "--settings",
         path, *args],
        stdout=subprocess.PIPE, stderr=open(os.path.join(work, f"{name}.log"), "wb"))
    line = process.stdout.readline().decode()
    if "listening on" not in line:
        sys.exit(f"{name} did not start: {line!r}; see {work}/{name}.log")
    port = int(line.rsplit(":", 1)[1])
    admin = None
    if "--admin" in args:
        admin = int(process.stdout.readline().decode().rsplit(":", 1)[1])
    return process, port, admin


def stop(process, timeout=10):
    """SIGTERM, then the seconds until it exited (None when it had to be killed)."""
    started = time.monotonic()
    process.terminate()
    try:
        process.wait(timeout)
        return time.monotonic() - started
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


def start_redis(work):
    port = free_port()
    process = subprocess.Popen(
        ["redis-server", "--port", str(port), "--bind", "127.0.0.1", "--save", "",
         "--appendonly", "no", "--dir", work, "--daemonize", "no"],
        stdout=open(os.path.join(work, "redis.log"), "wb"), stderr=subprocess.STDOUT)
    wait_listening(port, "redis-server", process)
    return process, port


def start_nginx(work, fronts):
    """nginx with one front per entry of `fronts` ({name: [instance ports]}), each on a port of
    its own; the process and the fronts' ports in that order. `work` is made when missing."""
    os.makedirs(work, exist_ok=True)
    ports = [free_port() for _ in fronts]
    conf = ["worker_processes 2;", f"pid {work}/nginx.pid;", f"error_log {work}/nginx.err;",
            "daemon off;", "events { worker_connections 8192; }", "http {", "  access_log off;",
            "  keepalive_timeout 0;", f"  client_body_temp_path {work}/body;",
            f"  proxy_temp_path {work}/proxy;"]
    for name, servers in fronts.items():
        conf.append(f"  upstream {name} {{")
        conf += [f"    server 127.0.0.1:{port};" for port in servers]
        conf.append("  }")
    for port, name in zip(ports, fronts):
        conf.append(f"  server {{ listen 127.0.0.1:{port} backlog=8192; "
                    f"location / {{ proxy_pass http://{name}; }} }}")
    conf.append("}")
    path = os.path.join(work, "nginx.conf")
    with open(path, "w") as f:
        f.write("\n".join(conf) + "\n")
    process = subprocess.Popen(["nginx", "-e", f"{work}/nginx.err", "-c", path],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for port in ports:
        wait_listening(port, "nginx", process)
    return process, ports


def status(pid, field):
    """A field of /proc/PID/status in kB or units (VmRSS, VmHWM, Threads)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pids):
    """User and system CPU time of the processes so far."""
    ticks = 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks += int(fields[11]) + int(fields[12])
    return ticks / os.sysconf("SC_CLK_TCK")
