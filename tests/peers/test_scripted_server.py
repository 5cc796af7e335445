"""The scripted RTMP test server plays each scenario as documented and records what it receives."""

import hashlib
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import amf0  # noqa: E402
import chunks  # noqa: E402
from chunks import Closed, ProtocolError  # noqa: E402
from raw_client import RawClient  # noqa: E402
from rtmp_test_server import ScriptedServer, auth_response  # noqa: E402

QUIET = 0.3  # how long "nothing arrives" is watched for


class ServerCase(unittest.TestCase):
    def serve(self, scenario):
        server = ScriptedServer(scenario).start()
        self.addCleanup(server.stop)
        return server

    def client(self, server, port=None, timeout=2.0):
        c = RawClient(port or server.port, timeout=timeout)
        self.addCleanup(c.close)
        c.handshake()
        return c

    def connected(self, server):
        c = self.client(server)
        reply = c.connect("live")
        self.assertEqual(reply.name, "_result", reply)
        return c

    def publishing(self, server, name="cam"):
        c = self.connected(server)
        sid = c.create_stream()
        status = c.publish(sid, name)
        return c, sid, status

    def assert_silent(self, c, name=None):
        with self.assertRaises(TimeoutError):
            c.wait_command(name, timeout=QUIET)

    def assert_closed(self, c):
        with self.assertRaises(Closed):
            c.wait_command(timeout=2)

    def received(self, server, **match):
        return [r for r in server.records("msg") if all(r.get(k) == v for k, v in match.items())]


def read_until_quiet(sock, expected=0, quiet=QUIET):
    """Every byte until the peer closes or, once `expected` bytes are in, stays quiet; returns
    (bytes, 'closed' or 'quiet'). A slow server gets time for what it is expected to send."""
    data = b""
    while True:
        sock.settimeout(quiet if len(data) >= expected else 5.0)
        try:
            part = sock.recv(65536)
        except socket.timeout:
            return data, "quiet"
        except ConnectionResetError:
            return data, "closed"
        if not part:
            return data, "closed"
        data += part


class HandshakeTest(ServerCase):
    def test_handshake_forms(self):
        # (scenario, bytes the client gets for its C0+C1, how the server then behaves, S0 byte)
        cases = [
            ("publish_ok", 3073, "quiet", 3),
            ("handshake_bad_version", 3073, "quiet", 6),
            ("handshake_close_on_c0", 0, "closed", None),
            ("handshake_close_after_s0", 1, "closed", 3),
            ("handshake_close_after_s1", 1537, "closed", 3),
            ("handshake_no_s2", 1537, "quiet", 3),
            ("handshake_silent", 0, "quiet", None),
        ]
        for scenario, size, ending, s0 in cases:
            with self.subTest(scenario=scenario):
                server = self.serve(scenario)
                c1 = chunks.make_handshake_block(1234, seed=3)
                with socket.create_connection(("127.0.0.1", server.port)) as sock:
                    sock.sendall(b"\x03" + c1)
                    data, how = read_until_quiet(sock, size)
                    self.assertEqual((len(data), how), (size, ending))
                    if s0 is not None:
                        self.assertEqual(data[0], s0)
                    if size == 3073:
                        s1, s2 = data[1:1537], data[1537:]
                        self.assertEqual(s2[:4] + s2[8:], c1[:4] + c1[8:], "S2 echoes C1")
                        sock.sendall(s1[:4] + struct.pack(">I", 17) + s1[8:])
                        rec = server.wait_for(lambda r: r["kind"] == "handshake")
                        self.assertEqual((rec["c0"], rec["c1_time"], rec["c2_elapsed"], rec["c2_echo"]),
                                         (3, 1234, 17, True))


class ControlMessageTest(ServerCase):
    def test_connect_is_preceded_by_window_bandwidth_and_chunk_size(self):
        cases = [
            ("publish_ok", [(5, 2500000), (6, 2500000, 2), (4, 0), (1, 4096)]),
            ("small_window", [(5, 5000), (6, 1000000, 0), (4, 0)]),
            ("soft_bandwidth", [(5, 2500000), (6, 2000, 1), (4, 0), (1, 4096)]),
        ]
        for scenario, expected in cases:
            with self.subTest(scenario=scenario):
                c = self.connected(self.serve(scenario))
                got = []
                for m in c.messages:
                    if m.type == chunks.COMMAND:
                        break
                    values = struct.unpack(">I", m.body[:4]) if m.type != 4 else struct.unpack(">H", m.body[:2])
                    got.append((m.type,) + values + ((m.body[4],) if m.type == 6 else ()))
                self.assertEqual(got, expected)

    def test_acknowledgements_follow_the_announced_window_or_are_withheld(self):
        for scenario, window, expect_acks in (("publish_ok", 20000, True), ("no_acks", 20000, False)):
            with self.subTest(scenario=scenario):
                server = self.serve(scenario)
                c, sid, _ = self.publishing(server)
                c.send(chunks.window_ack_size(window))
                for i in range(30):
                    c.send_media(sid, chunks.AUDIO, i * 10, media_body(2000))
                last = server.wait_for(lambda r: r["kind"] == "msg" and r["type"] == 8 and r["timestamp"] == 290)
                self.assertIsNotNone(last)
                try:
                    while True:
                        c.read_message(timeout=QUIET)
                except TimeoutError:
                    pass
                acks = [struct.unpack(">I", m.body)[0] for m in c.messages if m.type == chunks.ACK]
                if expect_acks:
                    self.assertGreaterEqual(len(acks), 5)  # 60 KB at a window of 20000
                    self.assertEqual(acks, sorted(acks))
                    steps = [b - a for a, b in zip(acks, acks[1:])]
                    self.assertTrue(all(s >= window // 2 for s in steps), steps)
                else:
                    self.assertEqual(acks, [])

    def test_records_header_forms_and_times_of_each_message(self):
        server = self.serve("publish_ok")
        c, sid, _ = self.publishing(server)
        c.writer.compress = True
        # (time, length) -> expected header forms of its chunks and whether it used an extended time
        cases = [(0, 100, [0], False), (20, 100, [2], False), (40, 100, [3], False), (60, 100, [3], False),
                 (80, 50, [1], False), (0x1000050, 300, [1, 3, 3], True), (0x1000060, 300, [2, 3, 3], False)]
        for t, n, _, _ in cases:
            c.send_media(sid, chunks.VIDEO, t, media_body(n))
        server.wait_for(lambda r: r.get("timestamp") == 0x1000060)
        got = [(r["timestamp"], r["length"], r["fmts"], r["ext"]) for r in self.received(server, type=9)]
        self.assertEqual(got, [(t, n, f, e) for t, n, f, e in cases])

    def test_full_publish_with_compressed_server_headers(self):
        server = self.serve("compressed_headers")
        c, sid, status = self.publishing(server)
        self.assertEqual(status.info["code"], "NetStream.Publish.Start")
        c.command("closeStream", [], 0, None, sid)
        self.assertEqual(c.wait_command("onStatus").info["code"], "NetStream.Unpublish.Success")


def media_body(n):
    return bytes([0x3E]) + bytes(i & 0xFF for i in range(n - 1))


class ConnectAnswerTest(ServerCase):
    def test_connect_answers(self):
        # (scenario, reply name or None, info code, first command-object key, server version, closed after)
        cases = [
            ("publish_ok", "_result", "NetConnection.Connect.Success", "fmsVer", "TST/3,5,7,1", False),
            ("connect_no_version", "_result", "NetConnection.Connect.Success", "capabilities", None, False),
            ("connect_old_version", "_result", "NetConnection.Connect.Success", "fmsVer", "TST/3,0,1,123", False),
            ("connect_reject", "_error", "NetConnection.Connect.Rejected", None, None, True),
            ("connect_error", "_error", "NetConnection.Connect.Failed", None, None, True),
            ("connect_close", None, None, None, None, True),
            ("connect_silence", None, None, None, None, False),
        ]
        for scenario, name, code, key, version, closed in cases:
            with self.subTest(scenario=scenario):
                c = self.client(self.serve(scenario))
                c.command("connect", [], 1, {"app": "live", "tcUrl": "rtmp://127.0.0.1/live"})
                if name is None:
                    if closed:
                        self.assert_closed(c)
                    else:
                        self.assert_silent(c)
                    continue
                reply = c.wait_reply(1)
                self.assertEqual((reply.name, reply.info.get("code")), (name, code))
                level = "status" if name == "_result" else "error"
                self.assertEqual(reply.info["level"], level)
                if key:
                    self.assertEqual(next(iter(reply.cmdobj)), key)
                    self.assertEqual(reply.cmdobj.get("fmsVer"), version)
                if closed:
                    self.assert_closed(c)
                else:
                    self.assert_silent(c)

    def test_redirect_names_the_other_listener(self):
        server = self.serve("connect_redirect")
        reply = self.client(server).connect("live")
        self.assertEqual(reply.name, "_error")
        self.assertIn("AccessManager.Redirect", reply.info["description"])
        target = "rtmp://127.0.0.1:%d/live" % server.port_of("alt")
        self.assertEqual(reply.info["ex"], {"code": 302, "redirect": target})
        self.assertEqual(list(reply.info)[:3], ["level", "code", "description"])
        self.assertEqual(self.client(server, server.port_of("alt")).connect("live").name, "_result")

    def test_authentication_dialogue(self):
        server = self.serve("connect_auth")
        good = auth_response("c2FsdA", "secret", "Y2hhbGxlbmdl")
        self.assertEqual(good, hashlib.sha256(b"c2FsdAsecretY2hhbGxlbmdl").hexdigest())
        # query on the URL -> expected reply code and description pieces
        cases = [
            ("", "NetConnection.Connect.Rejected", ["code=403 need auth", "authmod=testauth"]),
            ("?authmod=testauth&user=user", "NetConnection.Connect.Rejected",
             ["[ authmod=testauth ]", "reason=needauth", "user=user", "salt=c2FsdA", "challenge=Y2hhbGxlbmdl",
              "opaque=b3BhcXVl"]),
            ("?authmod=testauth&user=nobody", "NetConnection.Connect.Rejected", ["reason=nosuchuser"]),
            ("?authmod=testauth&user=user&challenge=x&response=bad", "NetConnection.Connect.Rejected",
             ["reason=authfailed"]),
            ("?authmod=testauth&user=user&challenge=x&response=" + good, "NetConnection.Connect.Success", []),
        ]
        for query, code, pieces in cases:
            with self.subTest(query=query):
                c = self.client(server)
                reply = c.connect("live" + query, "rtmp://127.0.0.1:%d/live%s" % (server.port, query))
                self.assertEqual(reply.info["code"], code)
                for piece in pieces:
                    self.assertIn(piece, reply.info["description"])
                if code.endswith("Rejected"):
                    self.assert_closed(c)
        steps = [r["step"] for r in server.records("auth")]
        self.assertEqual(steps, ["start", "user", "user", "response", "response"])


class StreamAnswerTest(ServerCase):
    def test_create_stream_answers(self):
        for scenario, expect in (("publish_ok", [1, 2]), ("createstream_error", "_error"),
                                 ("createstream_silence", None)):
            with self.subTest(scenario=scenario):
                c = self.connected(self.serve(scenario))
                if expect is None:
                    c.call("createStream")
                    self.assert_silent(c)
                elif expect == "_error":
                    reply = c.wait_reply(c.call("createStream"))
                    self.assertEqual((reply.name, reply.info["code"], reply.info["level"]),
                                     ("_error", "NetConnection.Call.Failed", "error"))
                else:
                    self.assertEqual([c.create_stream(), c.create_stream()], expect)

    def test_publish_answers(self):
        cases = [
            ("publish_ok", "status", "NetStream.Publish.Start"),
            ("publish_badname", "error", "NetStream.Publish.BadName"),
            ("publish_noaccess", "error", "NetStream.Record.NoAccess"),
            ("publish_failed", "error", "NetStream.Publish.Failed"),
            ("publish_silence", None, None),
            ("publish_close", None, "closed"),
        ]
        for scenario, level, code in cases:
            with self.subTest(scenario=scenario):
                server = self.serve(scenario)
                c = self.connected(server)
                sid = c.create_stream()
                c.command("publish", ["cam?videoKeyframeFrequency=5&totalDatarate=300", "live"], 0, None, sid)
                if level is None:
                    self.assert_closed(c) if code == "closed" else self.assert_silent(c)
                else:
                    status = c.wait_command("onStatus")
                    self.assertEqual(status.msg.stream_id, sid)
                    self.assertEqual((status.info["level"], status.info["code"]), (level, code))
                rec = self.received(server, name="publish")[0]
                self.assertEqual((rec["stream"], rec["amf"][3]), (sid, "cam?videoKeyframeFrequency=5&totalDatarate=300"))

    def test_unpublish_answers(self):
        # closeStream and publish(false) both end a publish
        for scenario, code in (("publish_ok", "NetStream.Unpublish.Success"),
                               ("unpublish_failed", "NetStream.Unpublish.Failed"), ("unpublish_silence", None)):
            for how in ("closeStream", "publish-false"):
                with self.subTest(scenario=scenario, how=how):
                    c, sid, _ = self.publishing(self.serve(scenario))
                    c.call("FCUnpublish", ["cam"])
                    if how == "closeStream":
                        c.command("closeStream", [], 0, None, sid)
                    else:
                        c.command("publish", [False], 0, None, sid)
                    if code is None:
                        self.assert_silent(c)
                    else:
                        status = c.wait_command("onStatus", stream=sid)
                        self.assertEqual(status.info["code"], code)
                    c.command("deleteStream", [float(sid)])
                    self.assert_silent(c)

    def test_release_and_fc_calls(self):
        expected = {"publish_ok": {}, "fc_answers": {"releaseStream": "_result", "FCPublish": "onFCPublish",
                                                     "FCUnpublish": "onFCUnpublish"}}
        for scenario, answers in expected.items():
            with self.subTest(scenario=scenario):
                c = self.connected(self.serve(scenario))
                for call in ("releaseStream", "FCPublish", "FCUnpublish"):
                    c.call(call, ["cam"])
                    if call in answers:
                        self.assertEqual(c.wait_command().name, answers[call])
                    else:
                        self.assert_silent(c)


class ServerCommandTest(ServerCase):
    def test_server_commands_and_status_on_stream_zero(self):
        server = self.serve({"base": "server_commands",
                             "on": {"createStream": {"answer": "success", "after": [{"send": "ping", "value": 1234}]}}})
        c, sid, status = self.publishing(server)
        self.assertEqual(status.info["code"], "NetStream.Publish.Start")
        call = c.wait_command("onTestCall")
        self.assertEqual((call.msg.stream_id, call.txn, call.args), (0, 7, ["ping", 42.0]))
        c.command("_result", [None, "pong"], call.txn)
        no_reply = c.wait_command("onNoReply")
        self.assertEqual(no_reply.txn, 0)
        notice = c.wait_command("onStatus")
        self.assertEqual((notice.msg.stream_id, notice.info["code"]), (0, "NetConnection.Test.Notice"))
        self.assertTrue(server.wait_for(lambda r: r.get("name") == "_result" and r.get("txn") == 7))
        pong = server.wait_for(lambda r: r.get("type") == 4 and r.get("event") == 7)
        self.assertEqual(pong["values"], [1234])


class DvrTest(ServerCase):
    def set_info(self, name):
        return {"streamName": name, "callTime": amf0.Date(1.7e12), "startRec": amf0.Date(1.7e12),
                "stopRec": amf0.Date(1.7e12 + 60000), "maxLen": 0.0, "begOffset": 4294967295.0,
                "endOffset": 0.0, "append": False, "offline": False}

    def test_dvr_calls(self):
        cases = [
            ("dvr", "_result", {"streamName": "cam", "isRec": True, "currLen": 12.5, "callTime": True}),
            ("dvr_no_calltime", "_result", {"streamName": "cam", "isRec": True, "currLen": 12.5, "callTime": False}),
            ("dvr_not_object", "_result", str),
            ("dvr_call_failed", "_error", "NetConnection.Call.Failed"),
        ]
        for scenario, name, expect in cases:
            with self.subTest(scenario=scenario):
                server = self.serve(scenario)
                c, sid, _ = self.publishing(server)
                c.command("DVRSetStreamInfo", [self.set_info("cam")], 0)
                self.assert_silent(c)  # transaction 0 asks for no reply
                reply = c.wait_reply(c.call("DVRGetStreamInfo", ["cam"]))
                self.assertEqual(reply.name, name)
                if expect is str:
                    self.assertIsInstance(reply.args[0], str)
                elif isinstance(expect, str):
                    self.assertEqual(reply.info["code"], expect)
                else:
                    data = reply.info["data"]
                    self.assertEqual({k: data.get(k) for k in ("streamName", "isRec", "currLen")},
                                     {k: expect[k] for k in ("streamName", "isRec", "currLen")})
                    self.assertEqual(isinstance(data.get("callTime"), amf0.Date), expect["callTime"])
                rec = self.received(server, name="DVRSetStreamInfo")[0]
                self.assertEqual(rec["amf"][3]["begOffset"], 4294967295)
                self.assertEqual(rec["amf"][3]["stopRec"], {"$date": 1700000060000, "tz": 0})

    def test_dvr_set_with_a_transaction_is_answered(self):
        c, sid, _ = self.publishing(self.serve("dvr"))
        reply = c.wait_reply(c.call("DVRSetStreamInfo", [self.set_info("cam")]))
        self.assertEqual(reply.name, "_result")


class DropTest(ServerCase):
    def test_drops_at_chosen_moments(self):
        def after_connect(c):
            c.connect("live")

        def after_publish(c):
            c.connect("live")
            c.publish(c.create_stream(), "cam")

        def media(c):
            after_publish(c)
            for i in range(5):
                c.send_media(1, chunks.AUDIO, i, media_body(100))

        def data(c):
            c.connect("live")
            c.call("bigCall", ["x" * 6000])

        cases = [
            ("drop_after_connect", after_connect, "scenario", None),
            ("drop_after_publish", after_publish, "scenario", None),
            ("drop_after_media", media, "drop_after_media", 3),
            ({"drop_after_ms": 100}, lambda c: None, "drop_after_ms", None),
            ({"drop_after_bytes": 5000}, data, "drop_after_bytes", None),
        ]
        for scenario, steps, reason, media_count in cases:
            with self.subTest(scenario=scenario):
                server = self.serve(scenario)
                c = self.client(server)
                try:
                    steps(c)
                except Closed:
                    pass
                self.assert_closed(c)
                self.assertEqual(server.records("drop")[0]["reason"], reason)
                if media_count:
                    self.assertEqual(len(self.received(server, type=8)), media_count)

    def test_refused_attempts(self):
        for mode in ("close", "reset"):
            with self.subTest(mode=mode):
                server = self.serve({"base": "refuse_2", "refuse_mode": mode})
                for attempt in (1, 2):
                    with self.assertRaises(Closed):
                        c = RawClient(server.port, timeout=2)
                        self.addCleanup(c.close)
                        c.handshake()
                self.assertEqual(self.connected(server).create_stream(), 1)
                self.assertEqual([r["attempt"] for r in server.records("refused")], [1, 2])


class FallbackTest(ServerCase):
    def test_listeners_stand_in_for_the_fallback_ports(self):
        # listener -> whether a plain RTMP connect works there, or a tunnel does, or nothing answers
        cases = {"fallback": {"main": None, "p443": None, "p80": None, "p80t": "rtmpt"},
                 "fallback_443": {"main": None, "p443": "rtmp", "p80": "rtmp", "p80t": "rtmpt"}}
        for scenario, ports in cases.items():
            with self.subTest(scenario=scenario):
                server = self.serve(scenario)
                fields = server.banner().split()
                self.assertEqual(int(fields[0]), server.port)
                self.assertEqual(dict(f.split("=") for f in fields[1:]),
                                 {n: str(server.port_of(n)) for n in ports})
                for name, works in ports.items():
                    if works is None:
                        with self.assertRaises(ConnectionRefusedError):
                            RawClient(server.port_of(name), timeout=1)
                        continue
                    c = RawClient(server.port_of(name), transport=works, timeout=2)
                    self.addCleanup(c.close)
                    c.handshake()
                    self.assertEqual(c.connect("live").name, "_result")
                accepted = {r["listener"] for r in server.records("accept")}
                self.assertEqual(accepted, {n for n, w in ports.items() if w})

    def test_listeners_that_accept_and_never_serve(self):
        for scenario, error in (("blackhole", TimeoutError), ("refuse_all", Closed)):
            with self.subTest(scenario=scenario):
                server = self.serve(scenario)
                for _ in range(2):
                    c = RawClient(server.port, timeout=QUIET)
                    self.addCleanup(c.close)
                    with self.assertRaises(error):
                        c.handshake()
                self.assertEqual(len(server.records("accept")), 2)


class HostileInputTest(ServerCase):
    """Each kind of hostile input arrives on the wire as described, right after the connect reply."""

    def reader_after_connect(self, kind, **extra):
        server = self.serve({"on": {"connect": {"answer": "success",
                                                "after": [dict(send="hostile", kind=kind, **extra)]}}})
        c = self.connected(server)
        return c, c.reader

    def test_hostile_kinds(self):
        after = "NetConnection.Test.After"

        def chunk_size(value):
            def check(c, reader):
                raw = c.t.read(12 + 4)  # one Set Chunk Size on chunk stream 2, then a status at the old size
                self.assertEqual((raw[0], raw[7], struct.unpack(">I", raw[12:])[0]), (2, 1, value))
                self.assertEqual(c.wait_command("onStatus").info["code"], after)
            return check

        def declared(length):
            def check(c, reader):
                raw = c.t.read(12)
                self.assertEqual((raw[0] & 0x3F, struct.unpack(">I", b"\0" + raw[4:7])[0], raw[7]),
                                 (3, length, chunks.COMMAND))
            return check

        def at_limit(c, reader):
            reader.max_message = 10485760
            big = reader.read_message()
            while big.type != chunks.DATA:
                big = reader.read_message()
            self.assertEqual(len(big.body), 10485760)
            self.assertEqual(c.wait_command("onStatus").info["code"], after)

        def over_limit(c, reader):
            reader.max_message = 10485760
            with self.assertRaises(ProtocolError):
                while True:
                    reader.read_message()

        def bad_amf(error):
            def check(c, reader):
                msg = reader.read_message()
                self.assertEqual(msg.type, chunks.COMMAND)
                with self.assertRaisesRegex(amf0.AmfError, error):
                    amf0.decode_all(msg.body)
            return check

        def many_streams(c, reader):
            self.assertEqual(c.wait_command("onStatus", timeout=10).info["code"], after)
            partial = [s for s in reader._streams.values() if s["msg"] is not None]
            self.assertGreaterEqual(len(partial), 4000)
            self.assertEqual(max(reader._streams), 64 + 3999)

        def bad_type(c, reader):
            msg = reader.read_message()
            self.assertEqual((msg.csid, msg.type), (2, 7))

        def type3_first(c, reader):
            with self.assertRaisesRegex(ProtocolError, "unknown chunk stream 40"):
                reader.read_message()

        def garbage(c, reader):
            self.assertEqual(len(c.t.read(4096)), 4096)

        cases = {
            "chunk_size_0": chunk_size(0), "chunk_size_top_bit": chunk_size(0x80000000),
            "oversized_length": declared(0xFFFFFF), "length_at_limit": at_limit,
            "length_over_limit": over_limit, "truncated_amf": bad_amf("truncated"),
            "deep_amf": bad_amf("nesting"), "many_chunk_streams": many_streams,
            "bad_protocol_type": bad_type, "type3_first": type3_first, "garbage": garbage,
        }
        for kind, check in cases.items():
            with self.subTest(kind=kind):
                c, reader = self.reader_after_connect(kind)
                c.t.deadline = time.monotonic() + 10
                check(c, reader)


class CommandLineTest(unittest.TestCase):
    def run_server(self, *args):
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "rtmp_test_server.py")] + list(args),
                                stdout=subprocess.PIPE, text=True)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc, proc.stdout.readline().split()

    def test_scenario_json_port_line_and_record_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            record = os.path.join(tmp, "record.jsonl")
            scenario = os.path.join(tmp, "s.json")
            with open(scenario, "w") as f:
                json.dump({"base": "publish_badname", "listeners": {"main": "rtmp", "p80t": "rtmpt"}}, f)
            for given in ('{"base": "publish_badname", "listeners": {"main": "rtmp", "p80t": "rtmpt"}}',
                          "@" + scenario):
                with self.subTest(given=given[:10]):
                    proc, fields = self.run_server("--scenario", given, "--record", record)
                    port = int(fields[0])
                    self.assertEqual(fields[1], "main=%d" % port)
                    self.assertTrue(fields[2].startswith("p80t="))
                    c = RawClient(port)
                    c.handshake()
                    c.connect("live")
                    sid = c.create_stream()
                    self.assertEqual(c.publish(sid, "cam").info["code"], "NetStream.Publish.BadName")
                    c.close()
                    time.sleep(0.1)
                    proc.terminate()
                    self.assertEqual(proc.wait(10), 0)
                    with open(record) as f:
                        records = [json.loads(line) for line in f]
                    os.remove(record)
                    names = [r.get("name") for r in records if r["kind"] == "msg" and "name" in r]
                    self.assertEqual(names, ["connect", "createStream", "publish"])
                    connect = next(r for r in records if r.get("name") == "connect")
                    self.assertEqual((connect["type"], connect["csid"], connect["fmt"], connect["stream"]),
                                     (20, 3, 0, 0))
                    self.assertEqual(bytes.fromhex(connect["hex"])[:10], b"\x02\x00\x07connect")

    def test_unknown_scenario_is_refused_with_the_list(self):
        out = subprocess.run([sys.executable, os.path.join(HERE, "rtmp_test_server.py"), "--scenario", "nope"],
                             capture_output=True, text=True, timeout=30)
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("publish_badname", out.stderr)


if __name__ == "__main__":
    unittest.main()
