#!/usr/bin/env python3
"""Scripted RTMP test server: plays a scenario against one client and records what it receives.

Usable in-process (ScriptedServer) or from the command line:

    rtmp_test_server.py --scenario NAME|JSON|@FILE --record OUT.jsonl

binds every listener of the scenario on 127.0.0.1 port 0 and prints on its first stdout line the
main port, then name=port for every listener and cert=PATH when a TLS listener exists. The
scenario vocabulary is described in README.md beside this file.
"""

import argparse
import copy
import hashlib
import json
import os
import queue
import re
import signal
import socket
import ssl
import struct
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import amf0  # noqa: E402
import chunks  # noqa: E402
from chunks import Closed, ProtocolError  # noqa: E402

HOST = "127.0.0.1"
DEFAULT_VERSION = "TST/3,5,7,1"
CSID_COMMAND = 3
CSID_STREAM = 5

# ---------------------------------------------------------------------------------------------
# Scenarios

DEFAULTS = {
    "listeners": {"main": "rtmp"},
    "refuse": 0,
    "refuse_mode": "close",
    "handshake": "ok",
    "version": 3,
    "acks": True,
    "ack_window": None,
    "compress_headers": False,
    "chunk_size": 4096,
    "window": 2500000,
    "peer_bandwidth": 2500000,
    "peer_bandwidth_limit": 2,
    "fmsVer": DEFAULT_VERSION,
    "connect_props": None,
    "bw_done": False,
    "first_stream_id": 1,
    "idle_timeout": 30,
    "record_body_limit": 1 << 20,
    "drop_after_ms": None,
    "drop_after_bytes": None,
    "drop_after_media": None,
    "reject_description": "[ Server.Reject ] : Connection rejected by the test scenario.",
    "redirect": "rtmp://127.0.0.1:${port.alt}/live",
    "redirect_info": None,
    "auth": {"authmod": "testauth", "user": "user", "password": "secret",
             "salt": "c2FsdA", "challenge": "Y2hhbGxlbmdl", "opaque": "b3BhcXVl"},
    "dvr": {"isRec": None, "currLen": 12.5, "callTime": True},
    "rtmpt": {"interval": 1, "open": "ok", "id_length": 16, "first_byte": None, "proxy": None, "drip": None},
    "on": {},
}

DEFAULT_ANSWERS = {
    "connect": "success", "createstream": "success", "publish": "start", "unpublish": "success",
    "releasestream": "silence", "fcpublish": "silence", "fcunpublish": "silence",
    "deletestream": "silence", "dvrsetstreaminfo": "result", "dvrgetstreaminfo": "info",
    "*": "silence",
}


def _server_commands_then(stream=0):
    return [
        {"sleep": 50},
        {"send": "command", "name": "onTestCall", "txn": 7, "args": ["ping", 42]},
        {"send": "command", "name": "onNoReply", "txn": 0, "args": []},
        {"send": "status", "stream": stream,
         "info": {"level": "status", "code": "NetConnection.Test.Notice", "description": "sent on stream 0"}},
    ]


PRESETS = {
    "publish_ok": {},
    "handshake_close_on_c0": {"handshake": "close_on_c0"},
    "handshake_close_after_s0": {"handshake": "close_after_s0"},
    "handshake_close_after_s1": {"handshake": "close_after_s1"},
    "handshake_silent": {"handshake": "silent"},
    "handshake_no_s2": {"handshake": "no_s2"},
    "handshake_bad_version": {"handshake": "ok", "version": 6},
    "small_window": {"window": 5000, "peer_bandwidth": 1000000, "peer_bandwidth_limit": 0, "chunk_size": 128},
    "soft_bandwidth": {"peer_bandwidth": 2000, "peer_bandwidth_limit": 1},
    "no_acks": {"acks": False},
    "compressed_headers": {"compress_headers": True, "chunk_size": 128},
    "connect_no_version": {"fmsVer": None},
    "connect_old_version": {"fmsVer": "TST/3,0,1,123"},
    "connect_reject": {"on": {"connect": "reject"}},
    "connect_error": {"on": {"connect": "error"}},
    "connect_silence": {"on": {"connect": "silence"}},
    "connect_close": {"on": {"connect": "close"}},
    "connect_redirect": {"listeners": {"main": "rtmp", "alt": {"kind": "rtmp", "scenario": {"on": {"connect": "success"}}}},
                         "on": {"connect": "redirect"}},
    "connect_auth": {"on": {"connect": "auth"}},
    "createstream_error": {"on": {"createStream": "error"}},
    "createstream_silence": {"on": {"createStream": "silence"}},
    "publish_badname": {"on": {"publish": "badname"}},
    "publish_noaccess": {"on": {"publish": "noaccess"}},
    "publish_failed": {"on": {"publish": "failed"}},
    "publish_silence": {"on": {"publish": "silence"}},
    "publish_close": {"on": {"publish": "close"}},
    "unpublish_failed": {"on": {"unpublish": "failed"}},
    "unpublish_silence": {"on": {"unpublish": "silence"}},
    "fc_answers": {"on": {"releaseStream": "result", "FCPublish": "onFCPublish", "FCUnpublish": "onFCUnpublish"}},
    "server_commands": {"on": {"publish": {"answer": "start", "after": _server_commands_then()}}},
    "dvr": {},
    "dvr_not_object": {"on": {"DVRGetStreamInfo": "not_object"}},
    "dvr_no_calltime": {"dvr": {"isRec": True, "currLen": 12.5, "callTime": False}},
    "dvr_call_failed": {"on": {"DVRGetStreamInfo": "call_failed", "DVRSetStreamInfo": "call_failed"}},
    "drop_after_connect": {"on": {"connect": {"answer": "success", "after": [{"sleep": 50}, {"close": True}]}}},
    "drop_after_publish": {"on": {"publish": {"answer": "start", "after": [{"sleep": 50}, {"close": True}]}}},
    "drop_after_media": {"drop_after_media": 3},
    "refuse_2": {"refuse": 2},
    "blackhole": {"listeners": {"main": "blackhole"}},
    "refuse_all": {"listeners": {"main": "refuse"}},
    "fallback": {"listeners": {"main": "closed", "p443": "closed", "p80": "closed", "p80t": "rtmpt"}},
    "fallback_443": {"listeners": {"main": "closed", "p443": "rtmp", "p80": "rtmp", "p80t": "rtmpt"}},
    "rtmpt": {"listeners": {"main": "rtmpt"}},
    "rtmps": {"listeners": {"main": "rtmps"}},
    "rtmpt_slow_poll": {"listeners": {"main": "rtmpt"}, "rtmpt": {"interval": 0x21}},
    "rtmpt_bad_first_byte": {"listeners": {"main": "rtmpt"}, "rtmpt": {"first_byte": 4}},
    "rtmpt_open_no_newline": {"listeners": {"main": "rtmpt"}, "rtmpt": {"open": "no_newline"}},
    "rtmpt_open_long_id": {"listeners": {"main": "rtmpt"}, "rtmpt": {"id_length": 32}},
    "rtmpt_open_id31": {"listeners": {"main": "rtmpt"}, "rtmpt": {"id_length": 31}},
    "rtmpt_open_refused": {"listeners": {"main": "rtmpt"}, "rtmpt": {"open": "error404"}},
}

for _kind in ("chunk_size_0", "chunk_size_top_bit", "oversized_length", "length_at_limit",
              "length_over_limit", "truncated_amf", "deep_amf", "many_chunk_streams",
              "bad_protocol_type", "type3_first", "garbage"):
    PRESETS["hostile_" + _kind] = {"on": {"connect": {"answer": "success",
                                                       "after": [{"send": "hostile", "kind": _kind}]}}}


def _merge(base, over):
    out = copy.deepcopy(base)
    for k, v in over.items():
        if k in out and isinstance(out[k], dict) and isinstance(v, dict) and k not in ("listeners",):
            out[k] = _merge(out[k], v)
        else:
            out[k] = copy.deepcopy(v)
    return out


def resolve_scenario(given):
    """A scenario from a preset name, a JSON text, '@file' or a dict; 'base' names a preset."""
    if given is None:
        given = "publish_ok"
    if isinstance(given, str):
        text = given.strip()
        if text.startswith("@"):
            with open(text[1:]) as f:
                text = f.read()
        if text.startswith("{"):
            given = json.loads(text)
        else:
            if text not in PRESETS:
                raise ValueError("unknown scenario %r; known: %s" % (text, ", ".join(sorted(PRESETS))))
            given = {"base": text}
    base = given.get("base", "publish_ok")
    if base not in PRESETS:
        raise ValueError("unknown base scenario %r" % base)
    merged = _merge(_merge(DEFAULTS, PRESETS[base]), {k: v for k, v in given.items() if k != "base"})
    merged["on"] = {k.lower(): v for k, v in merged.get("on", {}).items()}
    merged["name"] = given.get("name", base)
    return merged


# ---------------------------------------------------------------------------------------------
# Recording

class Recorder:
    """Every record goes to memory and, when a path was given, to a JSON-lines file at once."""

    def __init__(self, path=None):
        self._lock = threading.Condition()
        self._records = []
        self._file = open(path, "a", buffering=1) if path else None
        self._t0 = time.monotonic()
        self._closed = False

    def add(self, **fields):
        with self._lock:
            if self._closed:
                return
            fields["index"] = len(self._records)
            fields.setdefault("t_server", round((time.monotonic() - self._t0) * 1000, 1))
            self._records.append(fields)
            if self._file:
                self._file.write(json.dumps(fields) + "\n")
            self._lock.notify_all()

    def records(self):
        with self._lock:
            return list(self._records)

    def wait_for(self, predicate, timeout=5.0):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for r in self._records:
                    if predicate(r):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._lock.wait(left)

    def close(self):
        with self._lock:
            self._closed = True
            if self._file:
                self._file.close()
                self._file = None


def describe_message(msg, body_limit=1 << 20):
    """The fields a record carries for one received message."""
    rec = {"type": msg.type, "csid": msg.csid, "fmt": msg.fmts[0] if msg.fmts else None,
           "fmts": msg.fmts, "ext": msg.ext, "stream": msg.stream_id, "timestamp": msg.timestamp,
           "length": len(msg.body), "hex": msg.body[:body_limit].hex()}
    if len(msg.body) > body_limit:
        rec["hex_truncated"] = True
    body = msg.body
    if msg.type in (chunks.COMMAND_AMF3, chunks.DATA_AMF3) and body[:1] == b"\x00":
        body = body[1:]
    if msg.type in (chunks.COMMAND, chunks.DATA, chunks.COMMAND_AMF3, chunks.DATA_AMF3):
        try:
            values = amf0.decode_all(body)
        except amf0.AmfError as e:
            values = getattr(e, "partial", [])
            rec["amf_error"] = str(e)
        rec["amf"] = [amf0.to_json(v) for v in values]
        if values and isinstance(values[0], str):
            rec["name"] = values[0]
        if msg.type in (chunks.COMMAND, chunks.COMMAND_AMF3) and len(values) > 1 and isinstance(values[1], float):
            rec["txn"] = int(values[1])
    elif msg.type in (chunks.SET_CHUNK_SIZE, chunks.ABORT, chunks.ACK, chunks.WINDOW_ACK_SIZE) and len(body) >= 4:
        rec["value"] = struct.unpack(">I", body[:4])[0]
    elif msg.type == chunks.SET_PEER_BANDWIDTH and len(body) >= 5:
        rec["value"], rec["limit"] = struct.unpack(">IB", body[:5])
    elif msg.type == chunks.USER_CONTROL and len(body) >= 2:
        rec["event"] = struct.unpack(">H", body[:2])[0]
        rec["values"] = [struct.unpack(">I", body[i:i + 4])[0] for i in range(2, len(body) - 3, 4)]
    return rec


# ---------------------------------------------------------------------------------------------
# Byte transports

class TcpTransport:
    def __init__(self, sock, timeout):
        self.sock = sock
        self.sock.settimeout(timeout)
        self._closed = False

    def read(self, n):
        buf = bytearray()
        while len(buf) < n:
            try:
                part = self.sock.recv(min(65536, n - len(buf)))
            except socket.timeout:
                raise Closed("idle time-out")
            except OSError as e:
                raise Closed(str(e))
            if not part:
                raise Closed("peer closed")
            buf += part
        return bytes(buf)

    def write(self, data):
        try:
            self.sock.sendall(data)
        except OSError as e:
            raise Closed(str(e))

    def close(self, reset=False, drain=False):
        if self._closed:
            return
        self._closed = True
        try:
            if reset:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            elif drain:
                self._drain()
            else:
                self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def _drain(self, limit=30.0):
        """Ends the sending side after what is queued, then reads until the client closes: a close
        with unread input would reset the connection and drop what the client has not read yet."""
        self.sock.shutdown(socket.SHUT_WR)
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                if not self.sock.recv(65536):
                    return
            except socket.timeout:
                return


class PipeTransport:
    """The byte stream inside an HTTP tunnel session: /send bodies in, response bodies out."""

    def __init__(self, timeout):
        self._cond = threading.Condition()
        self._in = bytearray()
        self._out = bytearray()
        self.closed = False
        self.timeout = timeout

    # engine side
    def read(self, n):
        deadline = time.monotonic() + self.timeout
        with self._cond:
            while len(self._in) < n:
                if self.closed:
                    raise Closed("tunnel closed")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Closed("idle time-out")
                self._cond.wait(left)
            data = bytes(self._in[:n])
            del self._in[:n]
            return data

    def write(self, data):
        with self._cond:
            if self.closed:
                raise Closed("tunnel closed")
            self._out += data
            self._cond.notify_all()

    def close(self, reset=False, drain=False):
        with self._cond:
            self.closed = True
            self._cond.notify_all()

    # HTTP side
    def feed(self, data):
        with self._cond:
            self._in += data
            self._cond.notify_all()

    def drain(self, wait=0.0):
        deadline = time.monotonic() + wait
        with self._cond:
            while not self._out and not self.closed:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
            while self._out and not self.closed:  # let a reply written in pieces finish
                size = len(self._out)
                self._cond.wait(min(0.002, max(0.0, deadline - time.monotonic())))
                if len(self._out) == size:
                    break
            data = bytes(self._out)
            self._out.clear()
            return data


# ---------------------------------------------------------------------------------------------
# The RTMP session engine

_TEMPLATE = re.compile(r"\$\{([A-Za-z0-9_.]+)\}")


class Session:
    def __init__(self, server, listener, transport, conn_id):
        self.server = server
        self.listener = listener
        self.sc = listener.scenario
        self.transport = transport
        self.conn = conn_id
        self.t0 = time.monotonic()
        self.writer = chunks.ChunkWriter(128, self.sc["compress_headers"])
        self.reader = chunks.ChunkReader(transport.read)
        self.write_lock = threading.Lock()
        self.acks = self.sc["acks"]
        self.ack_window = self.sc["ack_window"] or 250000
        self.last_ack = 0
        self.streams = {}
        self.next_stream = self.sc["first_stream_id"]
        self.media_count = 0
        self.counts = {}
        self.dvr_sets = {}
        self.ctx = {"txn": 0, "stream": 0, "name": "", "port": listener.port}

    # -- plumbing
    def record(self, kind, **fields):
        self.server.recorder.add(kind=kind, conn=self.conn, listener=self.listener.name,
                                 t=round((time.monotonic() - self.t0) * 1000, 1), **fields)

    def send_raw(self, data):
        with self.write_lock:
            self.transport.write(data)

    def send(self, msg, csid=None):
        with self.write_lock:
            data = self.writer.encode(msg, csid)
            if msg.type == chunks.SET_CHUNK_SIZE and msg.csid == 2:
                self.writer.chunk_size = max(1, struct.unpack(">I", msg.body[:4])[0] & 0x7FFFFFFF)
            self.transport.write(data)

    def subst(self, value):
        if isinstance(value, str):
            def repl(m):
                key = m.group(1)
                if key.startswith("port."):
                    return str(self.server.port_of(key[5:]))
                return str(self.ctx.get(key, m.group(0)))
            return _TEMPLATE.sub(repl, value)
        if isinstance(value, dict):
            return {k: self.subst(v) for k, v in value.items()}
        if isinstance(value, list):
            return [self.subst(v) for v in value]
        return value

    def command(self, name, txn, cmdobj, args, stream=0, csid=None, msg_type=chunks.COMMAND):
        values = [name] if msg_type == chunks.DATA else [name, float(txn), cmdobj]
        body = amf0.encode_all(values + list(args))
        self.send(chunks.Message(msg_type, body, stream, 0, csid or (CSID_STREAM if stream else CSID_COMMAND)))

    # -- main loop
    def run(self):
        reason = "done"
        drop_timer = None
        try:
            if not self.handshake():
                return
            if self.sc["drop_after_ms"] is not None:
                drop_timer = threading.Timer(self.sc["drop_after_ms"] / 1000.0, self.drop, ("drop_after_ms",))
                drop_timer.daemon = True
                drop_timer.start()
            self.run_hook("handshake", None)
            while True:
                msg = self.reader.read_message()
                rec = describe_message(msg, self.sc["record_body_limit"])
                self.record("msg", bytes_in=self.reader.bytes_read, **rec)
                self.after_bytes()
                self.dispatch(msg, rec)
        except Closed as e:
            reason = "closed: %s" % e
        except ProtocolError as e:
            reason = "protocol error: %s" % e
        except Exception as e:  # a scenario or engine fault must show in the record, not vanish
            reason = "server fault: %r" % (e,)
        finally:
            if drop_timer:
                drop_timer.cancel()
            self.transport.close()
            self.record("close", reason=reason, bytes_in=self.reader.bytes_read)

    def drop(self, why):
        self.record("drop", reason=why)
        self.transport.close()

    def after_bytes(self):
        n = self.reader.bytes_read
        limit = self.sc["drop_after_bytes"]
        if limit is not None and n >= limit:
            self.drop("drop_after_bytes")
            raise Closed("dropped after %d bytes" % n)
        if self.acks and n - self.last_ack >= self.ack_window // 2:
            self.last_ack = n
            self.send(chunks.ack(n))

    def handshake(self):
        mode = self.sc["handshake"]
        c0 = self.transport.read(1)
        if mode == "close_on_c0":
            self.record("handshake", result="closed on C0", c0=c0[0])
            return False
        c1 = self.transport.read(chunks.HANDSHAKE_SIZE)
        if mode == "silent":
            self.record("handshake", result="silent", c0=c0[0])
            while True:  # hold until the peer gives up
                self.transport.read(1)
        self.transport.write(bytes([self.sc["version"] & 0xFF]))
        if mode == "close_after_s0":
            self.record("handshake", result="closed after S0", c0=c0[0])
            return False
        s1 = chunks.make_handshake_block(chunks.now_ms())
        self.transport.write(s1)
        if mode == "close_after_s1":
            self.record("handshake", result="closed after S1", c0=c0[0])
            return False
        if mode != "no_s2":
            # S2 echoes C1 with our read time in bytes 4-7
            self.transport.write(c1[:4] + chunks.u32(chunks.now_ms()) + c1[8:])
        c2 = self.transport.read(chunks.HANDSHAKE_SIZE)
        self.reader.bytes_read = 1 + 2 * chunks.HANDSHAKE_SIZE
        self.record("handshake", result="ok" if mode != "no_s2" else "no S2 sent", c0=c0[0],
                    c1_time=struct.unpack(">I", c1[:4])[0], c1_zero=c1[4:8].hex(),
                    c2_time=struct.unpack(">I", c2[:4])[0], c2_elapsed=struct.unpack(">I", c2[4:8])[0],
                    c2_echo=c2[8:] == s1[8:], c2_time_echo=c2[:4] == s1[:4])
        return True

    # -- incoming messages
    def dispatch(self, msg, rec):
        if msg.csid == 2 or msg.type in (chunks.ACK, chunks.USER_CONTROL, chunks.WINDOW_ACK_SIZE):
            if msg.type == chunks.WINDOW_ACK_SIZE and len(msg.body) >= 4 and not self.sc["ack_window"]:
                self.ack_window = max(2, struct.unpack(">I", msg.body[:4])[0])
            return
        if msg.type in (chunks.AUDIO, chunks.VIDEO, chunks.AGGREGATE):
            self.media_count += 1
            limit = self.sc["drop_after_media"]
            if limit is not None and self.media_count >= limit:
                self.drop("drop_after_media")
                raise Closed("dropped after %d media messages" % self.media_count)
            return
        if msg.type not in (chunks.COMMAND, chunks.COMMAND_AMF3) or "amf_error" in rec:
            return
        values = amf0.decode_all(msg.body[1:] if msg.type == chunks.COMMAND_AMF3 else msg.body)
        if not values or not isinstance(values[0], str):
            return
        name = values[0]
        txn = int(values[1]) if len(values) > 1 and isinstance(values[1], float) else 0
        args = values[3:]
        lname = name.lower()
        if lname in ("_result", "_error"):
            return  # a reply to one of our server commands: recorded, nothing to answer
        self.ctx.update(txn=txn, stream=msg.stream_id)
        hook = lname
        if lname == "publish":
            if args and args[0] is False:
                hook = "unpublish"
            else:
                self.ctx["name"] = args[0] if args and isinstance(args[0], str) else ""
                self.streams[msg.stream_id] = {"name": self.ctx["name"], "publishing": False}
        elif lname == "closestream":
            st = self.streams.get(msg.stream_id)
            if st and st["publishing"]:
                hook = "unpublish"
                self.ctx["name"] = st["name"]
        elif lname == "connect":
            self.ctx["cmdobj"] = values[2] if len(values) > 2 else None
        elif lname in ("dvrsetstreaminfo", "dvrgetstreaminfo"):
            arg = args[0] if args else None
            if isinstance(arg, dict):
                arg = arg.get("streamName", "")
                self.dvr_sets[arg] = args[0]
            self.ctx["name"] = arg if isinstance(arg, str) else ""
        if hook not in DEFAULT_ANSWERS and hook != "closestream" and hook not in self.sc["on"]:
            hook_key = "*"
        else:
            hook_key = hook
        self.run_hook(hook_key, values)

    def _pick(self, hook):
        rule = self.sc["on"].get(hook)
        if rule is None:
            rule = DEFAULT_ANSWERS.get(hook, "silence")
        n = self.counts.get(hook, 0)
        self.counts[hook] = n + 1
        if isinstance(rule, dict) and rule.get("per") == "server":
            n = self.server.count_arrival(self.listener.name, hook)
        if isinstance(rule, dict) and "sequence" in rule:
            seq = rule["sequence"]
            rule = seq[min(n, len(seq) - 1)]
        return rule

    def run_hook(self, hook, values):
        if hook == "handshake" and hook not in self.sc["on"]:
            return
        rule = self._pick(hook)
        if isinstance(rule, str):
            actions = self.answer(hook, rule, values)
        elif isinstance(rule, list):
            actions = rule
        else:
            actions = list(rule.get("before", []))
            if "answer" in rule:
                actions += self.answer(hook, rule["answer"], values)
            actions += rule.get("actions", []) + rule.get("after", [])
        for action in actions:
            self.act(action)

    # -- shorthand answers
    def answer(self, hook, word, values):
        name = self.ctx.get("name", "")
        sid = self.ctx["stream"]
        if word == "silence":
            return []
        if word == "close":
            return [{"close": True}]
        if word == "result":
            return [{"send": "result", "args": [None]}] if self.ctx["txn"] else []
        if word == "call_failed":
            if not self.ctx["txn"]:
                return []  # transaction 0 asks for no reply, not even a failure
            return [{"send": "error", "info": {"level": "error", "code": "NetConnection.Call.Failed",
                                                "description": "Call refused by the test scenario."}}]
        if hook == "connect":
            return self.connect_answer(word)
        if hook == "createstream":
            if word == "success":
                new_id = self.next_stream
                self.next_stream += 1
                return [{"send": "result", "args": [new_id]}]
            if word == "error":
                return [{"send": "error", "info": {"level": "error", "code": "NetConnection.Call.Failed",
                                                    "description": "createStream refused by the test scenario."}}]
        if hook == "publish":
            codes = {"start": ("status", "NetStream.Publish.Start", "%s is now published." % name),
                     "badname": ("error", "NetStream.Publish.BadName", "%s is already published." % name),
                     "noaccess": ("error", "NetStream.Record.NoAccess", "No access to record %s." % name),
                     "failed": ("error", "NetStream.Publish.Failed", "Publishing %s failed." % name)}
            if word in codes:
                level, code, desc = codes[word]
                if word == "start" and sid in self.streams:
                    self.streams[sid]["publishing"] = True
                return [{"send": "user_control", "event": chunks.STREAM_BEGIN, "values": [sid]},
                        {"send": "status", "stream": sid,
                         "info": {"level": level, "code": code, "description": desc, "details": name,
                                  "clientid": "c%d" % self.conn}}]
        if hook == "unpublish":
            if sid in self.streams:
                self.streams[sid]["publishing"] = False
            if word == "success":
                return [{"send": "status", "stream": sid,
                         "info": {"level": "status", "code": "NetStream.Unpublish.Success",
                                  "description": "%s is now unpublished." % name, "details": name,
                                  "clientid": "c%d" % self.conn}}]
            if word == "failed":
                return [{"send": "status", "stream": sid,
                         "info": {"level": "error", "code": "NetStream.Unpublish.Failed",
                                  "description": "Unpublishing %s failed." % name}}]
        if hook in ("fcpublish", "fcunpublish") and word in ("onFCPublish", "onFCUnpublish"):
            code = "NetStream.Publish.Start" if word == "onFCPublish" else "NetStream.Unpublish.Success"
            arg = values[3] if values and len(values) > 3 else ""
            return [{"send": "command", "name": word, "txn": 0,
                     "args": [{"code": code, "description": arg}]}]
        if hook == "dvrgetstreaminfo":
            return self.dvr_answer(word)
        raise ValueError("no answer %r for %r" % (word, hook))

    def connect_answer(self, word):
        sc = self.sc
        if word == "success":
            props = sc["connect_props"]
            if props is None:
                props = {"fmsVer": sc["fmsVer"]} if sc["fmsVer"] is not None else {}
                props.update({"capabilities": 31, "mode": 1})
            actions = [{"send": "window", "value": sc["window"]},
                       {"send": "peer_bandwidth", "value": sc["peer_bandwidth"], "limit": sc["peer_bandwidth_limit"]},
                       {"send": "user_control", "event": chunks.STREAM_BEGIN, "values": [0]}]
            if sc["chunk_size"] and sc["chunk_size"] != 128:
                actions.append({"send": "chunk_size", "value": sc["chunk_size"]})
            actions.append({"send": "result", "cmdobj": props,
                            "args": [{"level": "status", "code": "NetConnection.Connect.Success",
                                      "description": "Connection succeeded.", "objectEncoding": 0}]})
            if sc["bw_done"]:
                actions.append({"send": "command", "name": "onBWDone", "txn": 0, "args": []})
            return actions
        if word == "reject":
            return self.reject(sc["reject_description"])
        if word == "error":
            return [{"send": "error", "info": {"level": "error", "code": "NetConnection.Connect.Failed",
                                                "description": "Connection failed by the test scenario."}},
                    {"close": True}]
        if word == "redirect":
            info = sc["redirect_info"] or {
                "level": "error", "code": "NetConnection.Connect.Rejected",
                "description": "Connection failed: Application rejected connection. AccessManager.Redirect",
                "ex": {"code": 302, "redirect": sc["redirect"]}}
            return [{"send": "error", "info": info}, {"close": True}]
        if word == "auth":
            return self.auth_answer()
        raise ValueError("no connect answer %r" % word)

    def reject(self, description):
        return [{"send": "error", "info": {"level": "error", "code": "NetConnection.Connect.Rejected",
                                            "description": description}},
                {"close": True}]

    def auth_answer(self):
        a = self.sc["auth"]
        cmdobj = self.ctx.get("cmdobj") or {}
        url = ""
        for key in ("tcUrl", "app"):
            v = cmdobj.get(key) if isinstance(cmdobj, dict) else None
            if isinstance(v, str) and "?" in v:
                url = v
                break
        query = urllib.parse.parse_qs(url.split("?", 1)[1]) if "?" in url else {}
        q = {k: v[0] for k, v in query.items()}
        mod = a["authmod"]
        self.record("auth", step=("response" if "response" in q else "user" if "user" in q else "start"),
                    query=q)
        if q.get("authmod") != mod:
            return self.reject("[ AccessManager.Reject ] : [ code=403 need auth; authmod=%s ] : " % mod)
        if q.get("user") != a["user"]:
            return self.reject("[ AccessManager.Reject ] : [ authmod=%s ] : ?reason=nosuchuser" % mod)
        if "response" not in q:
            return self.reject("[ AccessManager.Reject ] : [ authmod=%s ] : ?reason=needauth&user=%s&salt=%s"
                               "&challenge=%s&opaque=%s" % (mod, a["user"], a["salt"], a["challenge"], a["opaque"]))
        if q["response"] != auth_response(a["salt"], a["password"], a["challenge"]):
            return self.reject("[ AccessManager.Reject ] : [ authmod=%s ] : ?reason=authfailed" % mod)
        return self.connect_answer("success")

    def dvr_answer(self, word):
        if word == "not_object":
            return [{"send": "result", "args": ["DVR information is not an object"]}]
        if word != "info":
            raise ValueError("no DVRGetStreamInfo answer %r" % word)
        d = self.sc["dvr"]
        name = self.ctx.get("name", "")
        is_rec = d["isRec"] if d["isRec"] is not None else name in self.dvr_sets
        data = {"streamName": name, "isRec": is_rec, "currLen": d["currLen"]}
        if d["callTime"]:
            data["callTime"] = {"$date": 1700000000000 if d["callTime"] is True else d["callTime"]}
        data.update({"maxLen": 0, "begOffset": 0, "endOffset": 0, "append": False, "offline": False})
        return [{"send": "result", "args": [{"code": "NetStream.DVRStreamInfo.Success", "level": "status",
                                              "data": data}]}]

    # -- actions
    def flood(self, action):
        """Sends the bytes of one action `count` times (at most for `seconds`), reading nothing
        meanwhile: a server that talks and has stopped listening."""
        capture = _Capture()
        real, self.transport = self.transport, capture
        try:
            self.act(action["repeat"])
        finally:
            self.transport = real
        data = bytes(capture.data)
        count = int(action.get("count", 1))
        deadline = time.monotonic() + action["seconds"] if action.get("seconds") else None
        batch = max(1, 65536 // max(1, len(data)))
        sent = 0
        try:
            while sent < count and (deadline is None or time.monotonic() < deadline):
                n = min(batch, count - sent)
                self.send_raw(data * n)
                sent += n
        finally:
            self.record("sent", what="repeat", count=sent)

    def act(self, action):
        if "repeat" in action:
            self.flood(action)
            return
        action = self.subst(action)
        if "sleep" in action:
            time.sleep(action["sleep"] / 1000.0)
            return
        if action.get("close"):
            self.record("drop", reason="scenario")
            self.transport.close(reset=action.get("reset", False), drain=action.get("drain", False))
            raise Closed("closed by the scenario")
        if "acks" in action:
            self.acks = bool(action["acks"])
            return
        kind = action["send"]
        stream = int(action.get("stream", 0))
        csid = action.get("csid")
        self.record("sent", what=kind, **{("hostile" if k == "kind" else k): v for k, v in action.items()
                                          if k in ("name", "value", "event", "kind", "stream")})
        txn = int(action.get("txn", self.ctx["txn"]))
        cmdobj = amf0.from_json(action.get("cmdobj"))
        args = [amf0.from_json(v) for v in action.get("args", [])]
        if kind == "result":
            self.command("_result", txn, cmdobj, args, stream, csid)
        elif kind == "error":
            self.command("_error", txn, cmdobj, [amf0.from_json(action["info"])], stream, csid)
        elif kind == "status":
            self.command("onStatus", 0, None, [amf0.from_json(action["info"])], stream, csid)
        elif kind == "command":
            self.command(action["name"], txn, cmdobj, args, stream, csid)
        elif kind == "data":
            self.command(action["name"], 0, None, args, stream, csid, chunks.DATA)
        elif kind == "chunk_size":
            self.send(chunks.set_chunk_size(action["value"]))
        elif kind == "window":
            self.send(chunks.window_ack_size(action["value"]))
        elif kind == "peer_bandwidth":
            self.send(chunks.set_peer_bandwidth(action["value"], action.get("limit", 2)))
        elif kind == "user_control":
            self.send(chunks.user_control(action["event"], *action.get("values", [])))
        elif kind == "ping":
            self.send(chunks.user_control(chunks.PING_REQUEST, action.get("value", chunks.now_ms())))
        elif kind == "ack":
            self.send(chunks.ack(action["value"]))
        elif kind == "abort":
            self.send(chunks.abort(action["value"]))
        elif kind == "raw":
            self.send_raw(bytes.fromhex(action["hex"]))
        elif kind == "so":
            self.send(chunks.Message(chunks.SHARED_OBJECT, shared_object_body(action), 0, 0, csid or CSID_COMMAND))
        elif kind == "hostile":
            with self.write_lock:
                data, new_size = hostile_bytes(self.writer, action)
                self.transport.write(data)
                if new_size:
                    self.writer.chunk_size = new_size
        else:
            raise ValueError("unknown action %r" % kind)


class _Capture:
    """Stands in for a transport while an action's bytes are taken once."""

    def __init__(self):
        self.data = bytearray()

    def write(self, data):
        self.data += data


def shared_object_body(action):
    """A shared-object message (type 19): the object's name, version, flags, 4 reserved bytes, then
    events as {"type": T} with "name" and "value" (change 4), "names" (success 5), "method" and
    "args" (send 6), "name" (remove 9), or "hex" for a body as it is."""
    name = action["name"].encode("utf-8")
    out = struct.pack(">H", len(name)) + name
    out += struct.pack(">III", action.get("version", 0), action.get("flags", 0), 0)
    for ev in action.get("events", []):
        t = ev["type"]
        if "hex" in ev:
            body = bytes.fromhex(ev["hex"])
        elif t == 4:
            key = ev["name"].encode("utf-8")
            body = struct.pack(">H", len(key)) + key + amf0.encode(amf0.from_json(ev.get("value")))
        elif t == 5:
            body = b"".join(struct.pack(">H", len(n.encode("utf-8"))) + n.encode("utf-8") for n in ev.get("names", []))
        elif t == 6:
            body = amf0.encode(ev["method"]) + b"".join(amf0.encode(amf0.from_json(a)) for a in ev.get("args", []))
        elif t == 9:
            key = ev["name"].encode("utf-8")
            body = struct.pack(">H", len(key)) + key
        else:
            body = b""
        out += bytes([t]) + struct.pack(">I", ev.get("length", len(body))) + body
    return out


def auth_response(salt, password, challenge):
    """What the test server expects as "response": hex SHA-256 of salt, password and challenge."""
    return hashlib.sha256((salt + password + challenge).encode("utf-8")).hexdigest()


def _raw_message(writer, msg_type, body, stream=0, csid=CSID_COMMAND, declared=None):
    """A message whose header may declare a length other than what follows."""
    length = len(body) if declared is None else declared
    header = chunks.basic_header(0, csid) + b"\x00\x00\x00" + struct.pack(">I", length)[1:]
    header += bytes([msg_type]) + struct.pack("<I", stream)
    out = [header]
    step = writer.chunk_size
    for i in range(0, max(len(body), 1), step):
        if i:
            out.append(chunks.basic_header(3, csid))
        out.append(body[i:i + step])
    return b"".join(out)


def hostile_bytes(writer, action):
    """Input a client must survive: it may close the connection but must not hang, crash or grow
    without bound."""
    kind = action["kind"]
    status = amf0.encode_all(["onStatus", 0.0, None, {"level": "status", "code": "NetConnection.Test.After",
                                                       "description": "after hostile input"}])
    w = chunks.ChunkWriter(writer.chunk_size)
    if kind == "chunk_size_0":
        return w.encode(chunks.set_chunk_size(0)) + _raw_message(writer, chunks.COMMAND, status), None
    if kind == "chunk_size_top_bit":
        return w.encode(chunks.set_chunk_size(0x80000000)) + _raw_message(writer, chunks.COMMAND, status), None
    if kind == "oversized_length":
        return _raw_message(writer, chunks.COMMAND, b"\x02" * 512, declared=action.get("length", 0xFFFFFF)), None
    if kind in ("length_at_limit", "length_over_limit"):
        n = 10485760 if kind == "length_at_limit" else 10485761
        big = chunks.ChunkWriter(65536)
        return (w.encode(chunks.set_chunk_size(65536))
                + big.encode(chunks.Message(chunks.DATA, b"\x05" * n, 0, 0, 6))
                + _raw_message(big, chunks.COMMAND, status)), 65536
    if kind == "truncated_amf":
        body = amf0.encode_all(["onStatus", 0.0, None]) + b"\x03\x00\x05level\x02\x00\xc8stat"
        return _raw_message(writer, chunks.COMMAND, body), None
    if kind == "deep_amf":
        depth = action.get("depth", 20000)
        body = amf0.encode_all(["onStatus", 0.0, None]) + b"\x03\x00\x01a" * depth + b"\x05" + b"\x00\x00\x09" * depth
        return _raw_message(writer, chunks.COMMAND, body), None
    if kind == "many_chunk_streams":
        # every stream gets the first chunk of a message that never completes
        count = action.get("count", 4000)
        small = chunks.ChunkWriter(128)
        out = [w.encode(chunks.set_chunk_size(128))]
        for i in range(count):
            csid = 64 + i  # two- and three-byte basic headers
            out.append(chunks.basic_header(0, csid) + b"\x00\x00\x00" + struct.pack(">I", 256)[1:]
                       + bytes([chunks.DATA]) + struct.pack("<I", 0) + b"\x05" * 128)
        return b"".join(out) + _raw_message(small, chunks.COMMAND, status), 128
    if kind == "bad_protocol_type":
        return _raw_message(writer, 7, b"\x00\x00\x00\x01", csid=2), None
    if kind == "type3_first":
        return chunks.basic_header(3, 40) + b"\x00" * 64, None
    if kind == "garbage":
        seed = action.get("seed", 1)
        return bytes((seed * 1103515245 + 12345 * i) >> 8 & 0xFF for i in range(action.get("count", 4096))), None
    raise ValueError("unknown hostile kind %r" % kind)


# ---------------------------------------------------------------------------------------------
# Listeners

class Listener:
    KINDS = ("rtmp", "rtmpt", "rtmps", "closed", "blackhole", "refuse")

    def __init__(self, server, name, setup):
        if isinstance(setup, str):
            setup = {"kind": setup}
        self.server = server
        self.name = name
        self.kind = setup["kind"]
        if self.kind not in self.KINDS:
            raise ValueError("unknown listener kind %r" % self.kind)
        self.scenario = _merge(server.scenario, setup.get("scenario", {})) if setup.get("scenario") else server.scenario
        self.scenario["on"] = {k.lower(): v for k, v in self.scenario.get("on", {}).items()}
        self.accepted = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((HOST, setup.get("port", 0)))
        self.port = self.sock.getsockname()[1]
        self.tunnels = {}
        self.tunnel_lock = threading.Lock()

    def start(self):
        if self.kind == "closed":
            return  # bound but not listening: connections are refused, and the port stays ours
        self.sock.listen(64)
        t = threading.Thread(target=self.accept_loop, name="accept-" + self.name, daemon=True)
        t.start()

    def accept_loop(self):
        while not self.server.stopping:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.server.track(conn)
            t = threading.Thread(target=self.handle, args=(conn,), daemon=True)
            t.start()

    def handle(self, conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self.server.lock:
            self.accepted += 1
            n = self.accepted
            conn_id = self.server.next_conn()
        self.server.recorder.add(kind="accept", conn=conn_id, listener=self.name, port=self.port, n=n)
        sc = self.scenario
        if self.kind == "refuse" or n <= sc["refuse"]:
            self.server.recorder.add(kind="refused", conn=conn_id, listener=self.name, attempt=n)
            TcpTransport(conn, 1).close(reset=sc["refuse_mode"] == "reset")
            return
        if self.kind == "blackhole":
            while not self.server.stopping:
                time.sleep(0.05)
            conn.close()
            return
        if self.kind == "rtmp":
            Session(self.server, self, TcpTransport(conn, sc["idle_timeout"]), conn_id).run()
            return
        if self.kind == "rtmps":
            try:
                conn.settimeout(10)
                conn = self.server.tls_context().wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.server.recorder.add(kind="tls_error", conn=conn_id, listener=self.name, error=str(e))
                conn.close()
                return
        HttpTunnel(self, conn, conn_id).serve()


class HttpTunnel:
    """One HTTP connection of the RTMPT tunnel; sessions outlive it and are kept by the listener."""

    def __init__(self, listener, sock, conn_id):
        self.listener = listener
        self.server = listener.server
        self.sock = sock
        self.conn = conn_id
        self.buf = b""
        self.tls = isinstance(sock, ssl.SSLSocket)
        self.dripping = None  # set by route when the response is to be dripped

    def _read_head(self, limit=16384):
        while True:
            m = re.search(rb"\r?\n\r?\n", self.buf)
            if m:
                head, self.buf = self.buf[:m.start()], self.buf[m.end():]
                return head
            if len(self.buf) > limit:
                raise ProtocolError("HTTP header too long")
            part = self.sock.recv(65536)
            if not part:
                raise Closed("peer closed")
            self.buf += part

    def _recv_exact(self, n):
        while len(self.buf) < n:
            part = self.sock.recv(65536)
            if not part:
                raise Closed("peer closed")
            self.buf += part
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def serve(self):
        self.sock.settimeout(self.listener.scenario["idle_timeout"])
        try:
            while not self.server.stopping:
                head = self._read_head()
                # header lines may end in a bare line feed (some clients pack several in one entry)
                lines = re.split(r"\r?\n", head.decode("latin-1"))
                parts = lines[0].split(" ")
                if len(parts) != 3:
                    raise ProtocolError("bad request line %r" % lines[0])
                method, path, version = parts
                headers = {}
                for line in lines[1:]:
                    if ":" in line:
                        k, v = line.split(":", 1)
                        headers[k.strip().lower()] = v.strip()
                length = int(headers.get("content-length", "0"))
                if length < 0 or length > 16 * 1024 * 1024:
                    raise ProtocolError("body of %d bytes" % length)
                body = self._recv_exact(length)
                self.dripping = None
                status, ctype, payload = self.route(method, path, headers, body)
                drip = self.dripping
                length = drip["length"] if drip else len(payload)
                reply = ["HTTP/1.1 %d %s" % (status, "OK" if status == 200 else "Not Found"),
                         "Content-Type: %s" % ctype, "Content-Length: %d" % length,
                         "Cache-Control: no-cache", "Connection: Keep-Alive", "", ""]
                if drip:
                    # A response that never quite ends: one byte at a time, slower than any
                    # client should wait for, fast enough for a low-speed limit.
                    self.sock.sendall("\r\n".join(reply).encode("latin-1"))
                    for i in range(length):
                        if self.server.stopping:
                            break
                        self.sock.sendall(payload[i:i + 1] if i < len(payload) else b"\0")
                        time.sleep(drip["every_ms"] / 1000.0)
                    break
                self.sock.sendall("\r\n".join(reply).encode("latin-1") + payload)
                if headers.get("connection", "").lower() == "close" or version == "HTTP/1.0":
                    break
        except (OSError, Closed, ProtocolError, ValueError, ssl.SSLError):
            pass
        finally:
            try:
                self.sock.close()
            except OSError:
                pass

    def route(self, method, path, headers, body):
        lst = self.listener
        rt = lst.scenario["rtmpt"]
        segs = path.split("/")
        cmd = segs[1] if len(segs) > 1 else ""
        rec = {"method": method, "path": path, "cmd": cmd, "length": len(body), "tls": self.tls,
               "user_agent": headers.get("user-agent"), "content_type": headers.get("content-type")}
        fail = (404, "text/plain", b"")
        if method != "POST":
            self.record(rec, status=404)
            return fail
        if path == "/open/1":
            if rt["open"] == "error404":
                self.record(rec, status=404)
                return fail
            with lst.tunnel_lock:
                sid = os.urandom(32).hex()[:rt["id_length"]] if rt["id_length"] else ""
                if rt["open"] == "empty":
                    sid = ""
                tunnel = {"pipe": PipeTransport(lst.scenario["idle_timeout"]), "next": 0, "sid": sid, "conn": None,
                          "opened": time.monotonic()}
                if sid:
                    lst.tunnels[sid] = tunnel
            self.start_engine(tunnel)
            text = sid if rt["open"] == "no_newline" else sid + "\n"
            self.record(rec, status=200, session=sid, rtmp_conn=tunnel["conn"])
            return 200, "application/octet-stream", text.encode("ascii")
        if cmd not in ("send", "idle", "close") or len(segs) != 4:
            self.record(rec, status=404)
            return fail
        sid, seq_text = segs[2], segs[3]
        with lst.tunnel_lock:
            tunnel = lst.tunnels.get(sid)
        if tunnel is None:
            self.record(rec, status=404, session=sid, known=False)
            return fail
        seq = int(seq_text) if seq_text.isdigit() else -1
        expected = tunnel["next"]
        tunnel["next"] = max(expected, seq) + 1
        pipe = tunnel["pipe"]
        self.record(rec, status=200, session=sid, rtmp_conn=tunnel["conn"], seq=seq, expected_seq=expected,
                    seq_ok=seq == expected)
        if cmd == "close":
            pipe.close()
            with lst.tunnel_lock:
                lst.tunnels.pop(sid, None)
            return 200, "application/octet-stream", bytes([rt["interval"] & 0xFF])
        if cmd == "send":
            pipe.feed(body)
        out = pipe.drain(0.01 if cmd == "send" else 0.0)  # lets a reply ride on its request
        if pipe.closed and not out:
            with lst.tunnel_lock:
                lst.tunnels.pop(sid, None)
            return fail
        first = rt["first_byte"] if rt["first_byte"] is not None else rt["interval"]
        drip = rt.get("drip")
        if drip and time.monotonic() - tunnel["opened"] >= drip.get("after_ms", 0) / 1000.0:
            self.dripping = {"length": drip.get("length", 100000), "every_ms": drip.get("every_ms", 900)}
            self.record({"cmd": "drip", "path": path}, session=sid, seq=seq)
        return 200, "application/octet-stream", bytes([first & 0xFF]) + out

    def record(self, rec, **more):
        rec.update(more)
        self.server.recorder.add(kind="http", conn=self.conn, listener=self.listener.name, **rec)

    def start_engine(self, tunnel):
        lst = self.listener
        with self.server.lock:
            conn_id = self.server.next_conn()
        tunnel["conn"] = conn_id
        proxy = lst.scenario["rtmpt"].get("proxy")
        if proxy:
            target = threading.Thread(target=proxy_pump, args=(self.server, tunnel["pipe"], proxy, conn_id),
                                      daemon=True)
        else:
            target = threading.Thread(target=Session(self.server, lst, tunnel["pipe"], conn_id).run, daemon=True)
        target.start()


def proxy_pump(server, pipe, target, conn_id):
    """Carries a tunnel session's bytes to a plain RTMP server and back (a gateway to the real one)."""
    host, port = target.rsplit(":", 1)
    try:
        sock = socket.create_connection((host, int(port)), timeout=5)
    except OSError as e:
        server.recorder.add(kind="proxy", conn=conn_id, error=str(e))
        pipe.close()
        return
    # The time-out bounds the connect only: a server may stay silent for as long as it likes (one
    # that records a publish says nothing for seconds at a time).
    sock.settimeout(None)
    server.track(sock)
    server.recorder.add(kind="proxy", conn=conn_id, target=target)

    def downstream():
        try:
            while True:
                data = sock.recv(65536)
                if not data:
                    break
                pipe.write(data)
        except (OSError, Closed):
            pass
        pipe.close()

    threading.Thread(target=downstream, daemon=True).start()
    try:
        while True:
            with pipe._cond:
                while not pipe._in and not pipe.closed:
                    pipe._cond.wait(1.0)
                if not pipe._in and pipe.closed:
                    break
                data = bytes(pipe._in)
                pipe._in.clear()
            sock.sendall(data)
    except OSError:
        pass
    finally:
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()


# ---------------------------------------------------------------------------------------------
# The server

class ScriptedServer:
    def __init__(self, scenario=None, record_path=None, cert=None):
        self.scenario = resolve_scenario(scenario)
        self.recorder = Recorder(record_path)
        self.lock = threading.Lock()
        self.stopping = False
        self._conn = 0
        self._arrivals = {}
        self._socks = []
        self._cert = cert
        self._certdir = None
        self._tls = None
        self.listeners = {}
        for name, setup in self.scenario["listeners"].items():
            self.listeners[name] = Listener(self, name, setup)
        self.main = self.listeners["main"] if "main" in self.listeners else next(iter(self.listeners.values()))

    @property
    def port(self):
        return self.main.port

    def port_of(self, name):
        return self.listeners[name].port

    def next_conn(self):
        self._conn += 1
        return self._conn

    def count_arrival(self, listener, hook):
        """How often `hook` arrived on `listener` before, over all its connections."""
        with self.lock:
            key = (listener, hook)
            n = self._arrivals.get(key, 0)
            self._arrivals[key] = n + 1
            return n

    def track(self, sock):
        with self.lock:
            self._socks.append(sock)

    def needs_tls(self):
        return any(l.kind == "rtmps" for l in self.listeners.values())

    def cert_path(self):
        if self._cert is None and self.needs_tls():
            self._certdir = tempfile.mkdtemp(prefix="rtmp-test-cert-")
            from certs import make_certificate
            self._cert = make_certificate(self._certdir)
        return self._cert[0] if self._cert else None

    def tls_context(self):
        with self.lock:
            if self._tls is None:
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                ctx.load_cert_chain(*self._cert)
                self._tls = ctx
            return self._tls

    def start(self):
        self.cert_path()
        for l in self.listeners.values():
            l.start()
        self.recorder.add(kind="start", scenario=self.scenario["name"],
                          ports={n: l.port for n, l in self.listeners.items()})
        return self

    def banner(self):
        parts = [str(self.port)] + ["%s=%d" % (n, l.port) for n, l in self.listeners.items()]
        if self._cert:
            parts.append("cert=%s" % self._cert[0])
        return " ".join(parts)

    def records(self, kind=None):
        return [r for r in self.recorder.records() if kind is None or r["kind"] == kind]

    def wait_for(self, predicate, timeout=5.0):
        return self.recorder.wait_for(predicate, timeout)

    def stop(self):
        self.stopping = True
        for l in self.listeners.values():
            try:
                l.sock.close()
            except OSError:
                pass
            with l.tunnel_lock:
                for t in l.tunnels.values():
                    t["pipe"].close()
        with self.lock:
            socks, self._socks = self._socks, []
        for s in socks:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            try:
                s.close()
            except OSError:
                pass
        self.recorder.close()
        if self._certdir:
            import shutil
            shutil.rmtree(self._certdir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main(argv=None):
    p = argparse.ArgumentParser(description="Scripted RTMP test server (see tests/peers/README.md).")
    p.add_argument("--scenario", default="publish_ok", help="preset name, JSON text, or @file")
    p.add_argument("--record", help="append received-message records as JSON lines to this file")
    p.add_argument("--max-seconds", type=float, default=600, help="stop by itself after this long")
    p.add_argument("--list", action="store_true", help="list the preset scenarios and exit")
    args = p.parse_args(argv)
    # Handlers first: a stop that comes the moment the port line is out must still clean up. A
    # handler runs between two steps of the main thread, which may hold an Event's lock just then;
    # SimpleQueue's put may interrupt its own get, so the stop is never lost in a deadlock.
    done = queue.SimpleQueue()
    signal.signal(signal.SIGTERM, lambda *a: done.put(True))
    signal.signal(signal.SIGINT, lambda *a: done.put(True))
    if args.list:
        print("\n".join(sorted(PRESETS)))
        return 0
    try:
        server = ScriptedServer(args.scenario, args.record)
    except (ValueError, OSError) as e:
        p.error(str(e))
    server.start()
    print(server.banner(), flush=True)
    try:
        done.get(timeout=args.max_seconds)
    except queue.Empty:
        pass
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
