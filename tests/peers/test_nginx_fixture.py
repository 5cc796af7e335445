"""The nginx fixture: a publish by our raw client is recorded and ffprobe reads it back, directly
and through the scripted server's HTTP tunnel (plain and TLS); nginx's known silences hold."""

import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import chunks  # noqa: E402
import media  # noqa: E402
from chunks import Closed  # noqa: E402
from nginx_fixture import NginxFixture, NginxUnavailable, find_nginx  # noqa: E402
from raw_client import RawClient  # noqa: E402
from rtmp_test_server import ScriptedServer  # noqa: E402

try:
    find_nginx()
    MISSING = None
except NginxUnavailable as e:
    MISSING = str(e)
if MISSING is None and shutil.which("ffprobe") is None:
    MISSING = "ffprobe is not installed (scripts/install-deps.sh installs ffmpeg)"

FRAMES = 6  # video at 100 ms, sound every 20 ms


def publish(client, name):
    client.handshake()
    reply = client.connect("live")
    assert reply.name == "_result", reply
    client.call("releaseStream", [name])
    client.call("FCPublish", [name])
    sid = client.create_stream()
    status = client.publish(sid, name)
    assert status.info.get("code") == "NetStream.Publish.Start", status
    client.send_metadata(sid, media.metadata())
    sent = {"video": [], "audio": []}
    for i in range(FRAMES):
        client.send_media(sid, chunks.VIDEO, i * 100, media.screen_tag(i))
        sent["video"].append(i * 100)
        for j in range(5):
            t = i * 100 + j * 20
            client.send_media(sid, chunks.AUDIO, t, media.pcm_tag(i * 5 + j, samples=882))
            sent["audio"].append(t)
    client.call("FCUnpublish", [name])
    client.command("closeStream", [], 0, None, sid)
    client.command("deleteStream", [float(sid)])
    client.close()
    return sent


def probe_packets(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_packets", "-of", "json", path],
                         capture_output=True, text=True, timeout=30)
    if out.returncode != 0:
        raise AssertionError("ffprobe failed on %s: %s" % (path, out.stderr))
    doc = json.loads(out.stdout)
    # sound by its sample format, video by its picture size (the screen codec's name is ffprobe's own)
    kinds = {s["index"]: (s["codec_type"], s.get("sample_fmt") or "%dx%d" % (s["width"], s["height"]))
             for s in doc["streams"]}
    times = {"video": [], "audio": []}
    for p in doc["packets"]:
        times[kinds[p["stream_index"]][0]].append(int(p["pts"]))
    return sorted(kinds.values()), times


@unittest.skipIf(MISSING, MISSING or "")
class NginxPublishTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.nginx = NginxFixture().start()

    @classmethod
    def tearDownClass(cls):
        cls.nginx.stop()

    def check_recording(self, name, sent):
        # nginx logs the publish when the connection ends, after it closed the recording
        self.assertTrue(self.nginx.wait_for_access_log('"%s"' % name), self.nginx.access_log())
        kinds, times = probe_packets(self.nginx.recording(name))
        self.assertEqual(kinds, [("audio", "s16"), ("video", "32x32")])
        self.assertEqual(times, sent)
        decode = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", self.nginx.recording(name),
                                 "-f", "null", "-"], capture_output=True, text=True, timeout=30)
        self.assertEqual(decode.returncode, 0, decode.stderr)

    def test_publish_over_tcp_is_recorded_and_read_back(self):
        sent = publish(RawClient(self.nginx.port), "tcp")
        self.check_recording("tcp", sent)

    def test_publish_through_http_tunnel_plain_and_tls(self):
        for scheme in ("rtmpt", "rtmps"):
            with self.subTest(scheme=scheme):
                gateway = ScriptedServer({"listeners": {"main": scheme},
                                          "rtmpt": {"proxy": "127.0.0.1:%d" % self.nginx.port}}).start()
                try:
                    sent = publish(RawClient(gateway.port, transport=scheme, cafile=gateway.cert_path()), scheme)
                finally:
                    gateway.stop()
                self.check_recording(scheme, sent)

    def test_known_silences(self):
        # What the streaming client has to design around, so that a change of nginx shows here.
        c = RawClient(self.nginx.port, timeout=30)
        c.handshake()
        self.assertEqual(c.connect("live").name, "_result")
        c.call("releaseStream", ["s"])
        c.call("FCPublish", ["s"])
        c.call("FCUnpublish", ["s"])
        c.call("noSuchCall", [])
        sid = c.create_stream()  # the first reply is createStream's: the four calls were not answered
        self.assertGreaterEqual(sid, 1)
        self.assertEqual([x.name for x in getattr(c, "unclaimed", [])], [])
        c.close()
        # an unknown application: the connection closes without a reply
        c = RawClient(self.nginx.port, timeout=30)
        c.handshake()
        with self.assertRaises(Closed):
            c.connect("nosuchapp")
        c.close()
        # a refused publish: nginx may first say Publish.Start, then closes without an error status
        c = RawClient(self.nginx.port, timeout=30)
        c.handshake()
        self.assertEqual(c.connect("locked").name, "_result")
        sid = c.create_stream()
        c.command("publish", ["s", "live"], 0, None, sid)
        with self.assertRaises(Closed):
            while True:
                status = c.wait_command("onStatus", stream=sid)
                self.assertNotEqual(status.info.get("level"), "error", status)
        c.close()


@unittest.skipIf(MISSING, MISSING or "")
class NginxLifecycleTest(unittest.TestCase):
    def test_stop_leaves_nothing_behind(self):
        fixture = NginxFixture().start()
        proc, prefix = fixture.proc, fixture.prefix
        self.assertIsNone(proc.poll())
        fixture.stop()
        self.assertIsNotNone(proc.poll())
        self.assertFalse(os.path.exists(prefix))
        with self.assertRaises(OSError):
            RawClient(fixture.port, timeout=1)

    def test_command_line_prints_port_and_stops_on_sigterm(self):
        here = os.path.dirname(os.path.abspath(__file__))
        proc = subprocess.Popen([sys.executable, os.path.join(here, "nginx_fixture.py")],
                                stdout=subprocess.PIPE, text=True)
        try:
            fields = proc.stdout.readline().split()
            port = int(fields[0])
            prefix = dict(f.split("=", 1) for f in fields[1:])["prefix"]
            c = RawClient(port)
            c.handshake()
            self.assertEqual(c.connect("live").name, "_result")
            c.close()
        finally:
            proc.terminate()
            self.assertEqual(proc.wait(10), 0)
        self.assertFalse(os.path.exists(prefix))


if __name__ == "__main__":
    unittest.main()
