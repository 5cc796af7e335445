"""The scripted server's HTTP tunnel (RTMPT), plain and behind TLS."""

import http.client
import os
import socket
import ssl
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import chunks  # noqa: E402
from chunks import Closed  # noqa: E402
from raw_client import RawClient  # noqa: E402
from rtmp_test_server import ScriptedServer  # noqa: E402


class TunnelCase(unittest.TestCase):
    def serve(self, scenario):
        server = ScriptedServer(scenario).start()
        self.addCleanup(server.stop)
        return server

    def http(self, server, tls=False):
        if tls:
            ctx = ssl.create_default_context(cafile=server.cert_path())
            conn = http.client.HTTPSConnection("127.0.0.1", server.port, timeout=30, context=ctx)
        else:
            conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
        self.addCleanup(conn.close)
        return conn

    def post(self, conn, path, body=b"\x00", method="POST"):
        conn.request(method, path, body=body)
        resp = conn.getresponse()
        return resp.status, resp.read(), resp.getheader("Content-Type")


class TunnelSessionTest(TunnelCase):
    def test_publish_over_the_tunnel_plain_and_tls(self):
        for scheme in ("rtmpt", "rtmps"):
            with self.subTest(scheme=scheme):
                server = self.serve(scheme)
                c = RawClient(server.port, transport=scheme, cafile=server.cert_path(), timeout=30)
                c.handshake()
                self.assertEqual(c.connect("live").name, "_result")
                sid = c.create_stream()
                self.assertEqual(c.publish(sid, "cam").info["code"], "NetStream.Publish.Start")
                c.send_media(sid, chunks.AUDIO, 0, b"\x3e" + bytes(500))
                c.command("closeStream", [], 0, None, sid)
                self.assertEqual(c.wait_command("onStatus").info["code"], "NetStream.Unpublish.Success")
                c.close()
                server.wait_for(lambda r: r["kind"] == "close", timeout=30)
                http_recs = server.records("http")
                self.assertEqual(http_recs[0]["path"], "/open/1")
                session = http_recs[0]["session"]
                numbered = http_recs[1:]
                self.assertEqual([r["seq"] for r in numbered], list(range(len(numbered))))
                self.assertTrue(all(r["seq_ok"] and r["session"] == session for r in numbered))
                self.assertEqual(numbered[-1]["cmd"], "close")
                self.assertEqual({r["cmd"] for r in numbered[:-1]} - {"send", "idle"}, set())
                self.assertTrue(all(r["tls"] == (scheme == "rtmps") for r in http_recs))
                # the RTMP session inside the tunnel is recorded like a TCP one
                engine = {r["rtmp_conn"] for r in http_recs}
                self.assertEqual(len(engine), 1)
                media = [r for r in server.records("msg") if r["type"] == 8]
                self.assertEqual((media[0]["conn"], media[0]["length"]), (engine.pop(), 501))

    def test_tls_needs_the_fixture_certificate(self):
        server = self.serve("rtmps")
        with self.assertRaisesRegex(Closed, "CERTIFICATE_VERIFY_FAILED|certificate verify failed"):
            RawClient(server.port, transport="rtmps", cafile=None)

    def test_reject_inside_the_tunnel_is_delivered_before_the_session_ends(self):
        server = self.serve({"base": "connect_reject", "listeners": {"main": "rtmpt"}})
        c = RawClient(server.port, transport="rtmpt")
        c.handshake()
        self.assertEqual(c.connect("live").info["code"], "NetConnection.Connect.Rejected")
        with self.assertRaisesRegex(Closed, "404"):
            c.wait_command(timeout=30)  # ends on the 404, at once when the machine is idle


class TunnelWireTest(TunnelCase):
    def test_open_answers(self):
        # scenario -> (status, body check)
        cases = [
            ("rtmpt", 200, lambda b: len(b) == 17 and b.endswith(b"\n")),
            ("rtmpt_open_id31", 200, lambda b: len(b) == 32 and b.endswith(b"\n") and b"\n" not in b[:-1]),
            ("rtmpt_open_long_id", 200, lambda b: len(b) == 33 and b.endswith(b"\n")),
            ("rtmpt_open_no_newline", 200, lambda b: len(b) == 16 and b"\n" not in b),
            ({"listeners": {"main": "rtmpt"}, "rtmpt": {"open": "empty"}}, 200, lambda b: b == b"\n"),
            ("rtmpt_open_refused", 404, lambda b: b == b""),
        ]
        for scenario, status, check in cases:
            with self.subTest(scenario=scenario):
                conn = self.http(self.serve(scenario))
                got, body, ctype = self.post(conn, "/open/1")
                self.assertEqual(got, status)
                self.assertTrue(check(body), body)
                if status == 200:
                    self.assertEqual(ctype, "application/octet-stream")

    def test_interval_byte_leads_every_response(self):
        for scenario, first in (("rtmpt", 0x01), ("rtmpt_slow_poll", 0x21), ("rtmpt_bad_first_byte", 0x04)):
            with self.subTest(scenario=scenario):
                conn = self.http(self.serve(scenario))
                sid = self.post(conn, "/open/1")[1].strip().decode()
                status, body, _ = self.post(conn, "/send/%s/0" % sid, b"\x03" + bytes(1536))
                self.assertEqual((status, body[0]), (200, first))
                got, n = len(body) - 1, 1
                # S0, S1 and S2, then nothing more; the engine may be slow to write them on a busy
                # machine, so poll until they are all in, pausing between empty answers as a client does
                deadline = time.monotonic() + 30
                while got < 3073 and time.monotonic() < deadline:
                    status, body, _ = self.post(conn, "/idle/%s/%d" % (sid, n))
                    self.assertEqual((status, body[0]), (200, first))
                    got, n = got + len(body) - 1, n + 1
                    if len(body) == 1:
                        time.sleep(0.005)
                self.assertEqual(got, 3073)
                status, body, _ = self.post(conn, "/idle/%s/%d" % (sid, n))
                self.assertEqual((status, body), (200, bytes([first])))
        c = RawClient  # the raw client reads the interval like the real one: (byte >> 1) * 32 ms
        slow = self.serve("rtmpt_slow_poll")
        client = c(slow.port, transport="rtmpt")
        client.handshake()
        self.assertAlmostEqual(client.t.interval, 0.512)
        client.close()
        bad = self.serve("rtmpt_bad_first_byte")
        client = c(bad.port, transport="rtmpt")
        with self.assertRaisesRegex(Closed, "answered 200"):
            client.handshake()
        client.close()

    def test_requests_outside_a_session(self):
        server = self.serve("rtmpt")
        conn = self.http(server)
        sid = self.post(conn, "/open/1")[1].strip().decode()
        cases = [
            ("GET", "/open/1", 404),
            ("POST", "/unknown/path", 404),
            ("POST", "/idle/nosuchsession/0", 404),
            ("POST", "/idle/%s/0" % sid, 200),
            ("POST", "/idle/%s/5" % sid, 200),  # out of order: answered, recorded as such
            ("POST", "/close/%s/6" % sid, 200),
            ("POST", "/idle/%s/7" % sid, 404),  # the session is gone
        ]
        for method, path, status in cases:
            with self.subTest(path=path):
                self.assertEqual(self.post(conn, path, method=method)[0], status)
        seq = [(r["seq"], r["expected_seq"], r["seq_ok"]) for r in server.records("http") if "seq_ok" in r]
        self.assertEqual(seq, [(0, 0, True), (5, 1, False), (6, 6, True)])

    def test_header_entry_with_bare_line_feeds(self):
        # one header entry may carry several lines joined by bare line feeds
        server = self.serve("rtmpt")
        with socket.create_connection(("127.0.0.1", server.port), timeout=5) as sock:
            sock.sendall(b"POST /open/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"User-Agent: Test Agent\nConnection: Keep-Alive\nCache-Control: no-cache\r\n"
                         b"Expect:\r\nContent-Length: 1\r\n\r\n\x00")
            reply = b""
            while not reply.endswith(b"\n") or b"\r\n\r\n" not in reply:
                reply += sock.recv(4096)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
        rec = server.records("http")[0]
        self.assertEqual((rec["user_agent"], rec["length"]), ("Test Agent", 1))


if __name__ == "__main__":
    unittest.main()
