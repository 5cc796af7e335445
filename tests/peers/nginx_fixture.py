#!/usr/bin/env python3
"""A real RTMP server for tests: nginx with its RTMP module, as a direct child in the foreground.

Everything lives under a temporary prefix (configuration, pid, error and access logs,
recordings), the server listens on 127.0.0.1 at a port chosen at run time, and it runs as one
process (no master/worker split), so SIGTERM stops all of it. Applications:
  "live"    records every published stream to <prefix>/rec/<name>.flv
  "locked"  refuses every publish (nginx then closes the connection without a word)
Unknown applications are closed silently as well. nginx never answers releaseStream, FCPublish
or calls it does not know.

From the command line it prints the port on its first line (and tunnel=PORT when --tunnel asks for
the scripted server's HTTP tunnel in front of it) and runs until SIGTERM or SIGINT. SIGUSR1 stops
nginx (SIGTERM, as a server going down) and prints "down"; SIGUSR2 starts it again on the same port
and prints "up" (or "failed"). The earlier run's recordings and access log move to rec.N/ and
access.N.log first, so rec/ and access.log always belong to the running server.
"""

import argparse
import ctypes
import glob
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

MODULE_GLOBS = ["/usr/lib/nginx/modules/ngx_rtmp_module.so", "/usr/lib*/nginx/modules/ngx_rtmp_module.so",
                "/usr/share/nginx/modules/ngx_rtmp_module.so"]

CONFIG = """\
load_module {module};
master_process off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log info;
events {{ worker_connections 256; }}
rtmp {{
  access_log {prefix}/access.log;
  server {{
    listen 127.0.0.1:{port};
    chunk_size 4096;
    application live {{
      live on;
      record all;
      record_path {prefix}/rec;
      record_unique off;
    }}
    application locked {{
      live on;
      deny publish all;
    }}
  }}
}}
"""


class NginxUnavailable(RuntimeError):
    pass


def find_nginx():
    """(nginx binary, RTMP module) or raises NginxUnavailable naming what is missing."""
    binary = shutil.which("nginx") or next((p for p in ("/usr/sbin/nginx",) if os.path.exists(p)), None)
    if binary is None:
        raise NginxUnavailable("nginx is not installed (scripts/install-deps.sh installs nginx)")
    for pattern in MODULE_GLOBS:
        found = glob.glob(pattern)
        if found:
            return binary, found[0]
    raise NginxUnavailable("nginx's RTMP module is not installed (scripts/install-deps.sh installs "
                           "libnginx-mod-rtmp)")


def _die_with_parent():
    # nginx must not outlive a test that was killed outright (Linux: PR_SET_PDEATHSIG)
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)
    except (OSError, AttributeError):
        pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class NginxFixture:
    def __init__(self, keep=False):
        self.binary, self.module = find_nginx()
        self.keep = keep
        self.prefix = None
        self.port = None
        self.proc = None

    @property
    def record_dir(self):
        return os.path.join(self.prefix, "rec")

    def recording(self, name):
        return os.path.join(self.record_dir, name + ".flv")

    def start(self, timeout=30.0):
        self.prefix = tempfile.mkdtemp(prefix="halvane-nginx-")
        os.makedirs(self.record_dir)
        return self._launch(timeout)

    def down(self):
        """Stops nginx as a server going down (SIGTERM); the prefix stays for restart()."""
        self._kill()

    def restart(self, timeout=30.0):
        """Starts nginx again on the same port; the earlier run's files move aside first."""
        self._kill()
        self.runs = getattr(self, "runs", 0) + 1
        os.rename(self.record_dir, os.path.join(self.prefix, "rec.%d" % self.runs))
        os.makedirs(self.record_dir)
        log = os.path.join(self.prefix, "access.log")
        if os.path.exists(log):
            os.rename(log, os.path.join(self.prefix, "access.%d.log" % self.runs))
        return self._launch(timeout, self.port)

    def _launch(self, timeout, port=None):
        last = ""
        for _ in range(5):  # a port taken between choosing and binding: choose again (or retry it)
            self.port = port or free_port()
            conf = os.path.join(self.prefix, "nginx.conf")
            with open(conf, "w") as f:
                f.write(CONFIG.format(module=self.module, prefix=self.prefix, port=self.port))
            err = open(os.path.join(self.prefix, "stderr.log"), "wb")
            self.proc = subprocess.Popen(
                [self.binary, "-p", self.prefix + "/", "-c", conf, "-e", os.path.join(self.prefix, "error.log"),
                 "-g", "daemon off;"], stdin=subprocess.DEVNULL, stdout=err, stderr=err,
                preexec_fn=_die_with_parent)
            err.close()
            if self._wait_ready(timeout):
                return self
            last = self.error_log()
            self._kill()
            if "Address already in use" not in last:
                break
            if port:
                time.sleep(0.2)
        self.stop()
        raise RuntimeError("nginx did not start:\n" + last)

    def _wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return True
            except OSError:
                time.sleep(0.01)
        return False

    def error_log(self):
        text = ""
        for name in ("stderr.log", "error.log"):
            try:
                with open(os.path.join(self.prefix, name), errors="replace") as f:
                    text += f.read()
            except OSError:
                pass
        return text

    def access_log(self):
        try:
            with open(os.path.join(self.prefix, "access.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_for_access_log(self, needle, timeout=30.0):
        """nginx writes a line when a connection ends; a finished recording is closed by then."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in self.access_log():
                return True
            time.sleep(0.02)
        return False

    def _kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def stop(self):
        self._kill()
        if self.prefix and not self.keep:
            shutil.rmtree(self.prefix, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main(argv=None):
    p = argparse.ArgumentParser(description="Run nginx's RTMP server on 127.0.0.1 for tests.")
    p.add_argument("--keep", action="store_true", help="keep the prefix (recordings, logs) after stopping")
    p.add_argument("--tunnel", choices=("rtmpt", "rtmps"), help="also serve the HTTP tunnel in front of it")
    args = p.parse_args(argv)
    # Handlers first: a stop that comes the moment the port line is out must still clean up. A
    # handler runs between two steps of the main thread, which may hold a Queue's lock just then;
    # SimpleQueue's put may interrupt its own get, so the stop is never lost in a deadlock.
    actions = queue.SimpleQueue()
    signal.signal(signal.SIGTERM, lambda *a: actions.put("stop"))
    signal.signal(signal.SIGINT, lambda *a: actions.put("stop"))
    signal.signal(signal.SIGUSR1, lambda *a: actions.put("down"))
    signal.signal(signal.SIGUSR2, lambda *a: actions.put("up"))
    fixture = NginxFixture(keep=args.keep).start()
    gateway = None
    line = [str(fixture.port), "prefix=%s" % fixture.prefix]
    if args.tunnel:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from rtmp_test_server import ScriptedServer
        gateway = ScriptedServer({"listeners": {"main": args.tunnel},
                                  "rtmpt": {"proxy": "127.0.0.1:%d" % fixture.port}}).start()
        line.append("tunnel=%d" % gateway.port)
        if gateway.cert_path():
            line.append("cert=%s" % gateway.cert_path())
    print(" ".join(line), flush=True)
    while True:
        try:
            action = actions.get(timeout=0.5)
        except queue.Empty:
            continue
        if action == "stop":
            break
        if action == "down":
            fixture.down()
            print("down", flush=True)
        elif action == "up":
            try:
                fixture.restart()
                print("up", flush=True)
            except RuntimeError as e:
                print("failed", flush=True)
                print(e, file=sys.stderr)
    if gateway:
        gateway.stop()
    fixture.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
