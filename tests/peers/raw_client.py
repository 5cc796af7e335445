"""The test suite's own minimal RTMP client: enough to drive a server through handshake, connect,
createStream, publish and media, over TCP or the HTTP tunnel (plain or TLS). It answers pings and
acknowledges what it reads, keeps every message it receives, and never hides a protocol fault.
"""

import http.client
import socket
import ssl
import struct
import time

import amf0
import chunks
from chunks import Closed


class TcpTransport:
    def __init__(self, host, port, timeout):
        try:
            self.sock = socket.create_connection((host, port), timeout=timeout)
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except (ConnectionResetError, ConnectionAbortedError) as e:
            # A server that accepts and resets at once can beat connect() back to a busy client.
            raise Closed(str(e))
        self.deadline = None

    def read(self, n):
        buf = bytearray()
        while len(buf) < n:
            if self.deadline is not None:
                left = self.deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no data in time")
                self.sock.settimeout(left)
            try:
                part = self.sock.recv(min(65536, n - len(buf)))
            except socket.timeout:
                raise TimeoutError("no data in time")
            except OSError as e:
                raise Closed(str(e))
            if not part:
                raise Closed("server closed")
            buf += part
        return bytes(buf)

    def write(self, data):
        try:
            self.sock.sendall(data)
        except OSError as e:
            raise Closed(str(e))

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class TunnelTransport:
    """RTMP bytes in numbered HTTP POSTs: /open/1, /send, /idle and /close."""

    def __init__(self, host, port, timeout, tls=False, cafile=None):
        if tls:
            ctx = ssl.create_default_context(cafile=cafile)
            self.http = http.client.HTTPSConnection(host, port, timeout=timeout, context=ctx)
        else:
            self.http = http.client.HTTPConnection(host, port, timeout=timeout)
        self.inbuf = bytearray()
        self.seq = 0
        self.interval = 0.0
        self.deadline = None
        self.requests = []
        status, body = self.post("/open/1", b"\x00")
        if status != 200 or not body.endswith(b"\n") or len(body) < 2:
            raise Closed("tunnel not opened: status %d body %r" % (status, body[:40]))
        self.session = body[:-1].decode("ascii")

    def post(self, path, body):
        self.requests.append(path)
        try:
            self.http.request("POST", path, body=body, headers={
                "Content-Type": "application/octet-stream", "Cache-Control": "no-cache"})
            resp = self.http.getresponse()
            return resp.status, resp.read()
        except (OSError, http.client.HTTPException) as e:
            raise Closed("tunnel request failed: %s" % e)

    def exchange(self, cmd, body):
        status, data = self.post("/%s/%s/%d" % (cmd, self.session, self.seq), body)
        self.seq += 1
        if status != 200 or not data or not data[0] & 1:
            raise Closed("tunnel answered %d with %r" % (status, data[:8]))
        self.interval = ((data[0] >> 1) & 0x7F) * 0.032
        self.inbuf += data[1:]
        return len(data) - 1

    def read(self, n):
        while len(self.inbuf) < n:
            if self.deadline is not None and time.monotonic() > self.deadline:
                raise TimeoutError("no data in time")
            if self.exchange("idle", b"\x00") == 0:
                time.sleep(max(self.interval, 0.005))
        data = bytes(self.inbuf[:n])
        del self.inbuf[:n]
        return data

    def write(self, data):
        self.exchange("send", data)

    def close(self):
        try:
            self.post("/close/%s/%d" % (self.session, self.seq), b"\x00")
        except Closed:
            pass
        self.http.close()


class Command:
    def __init__(self, msg, values):
        self.msg = msg
        self.name = values[0] if values and isinstance(values[0], str) else None
        if msg.type == chunks.DATA:
            self.txn, self.cmdobj, self.args = 0, None, values[1:]
        else:
            self.txn = int(values[1]) if len(values) > 1 and isinstance(values[1], float) else 0
            self.cmdobj = values[2] if len(values) > 2 else None
            self.args = values[3:]

    @property
    def info(self):
        return self.args[0] if self.args and isinstance(self.args[0], dict) else {}

    def __repr__(self):
        return "Command(%r txn=%d stream=%d args=%r)" % (self.name, self.txn, self.msg.stream_id, self.args)


class RawClient:
    def __init__(self, port, host="127.0.0.1", transport="rtmp", timeout=5.0, cafile=None):
        self.host, self.port, self.timeout = host, port, timeout
        if transport == "rtmp":
            self.t = TcpTransport(host, port, timeout)
        elif transport in ("rtmpt", "rtmps"):
            self.t = TunnelTransport(host, port, timeout, transport == "rtmps", cafile)
        else:
            raise ValueError(transport)
        self.scheme = transport
        self.writer = chunks.ChunkWriter(128)
        self.reader = chunks.ChunkReader(self.t.read)
        self.messages = []  # every message received, in order
        self.pending = []  # commands not yet consumed by wait_command
        self.server_window = 2500000
        self.last_ack = 0
        self.next_txn = 2
        self.s0 = None

    # -- low level
    def send(self, msg):
        self.t.write(self.writer.encode(msg))
        if msg.type == chunks.SET_CHUNK_SIZE:
            self.writer.chunk_size = struct.unpack(">I", msg.body)[0]

    def handshake(self, version=3):
        self.t.write(bytes([version]) + chunks.make_handshake_block(chunks.now_ms(), seed=7))
        self.t.deadline = time.monotonic() + self.timeout
        try:
            self.s0 = self.t.read(1)[0]
            s1 = self.t.read(chunks.HANDSHAKE_SIZE)
            self.t.write(s1[:4] + b"\x00\x00\x00\x00" + s1[8:])
            s2 = self.t.read(chunks.HANDSHAKE_SIZE)
        finally:
            self.t.deadline = None
        return self.s0, s1, s2

    def read_message(self, timeout=None):
        self.t.deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        try:
            msg = self.reader.read_message()
        finally:
            self.t.deadline = None
        self.messages.append(msg)
        if msg.type == chunks.WINDOW_ACK_SIZE:
            self.server_window = struct.unpack(">I", msg.body[:4])[0]
        elif msg.type == chunks.USER_CONTROL and msg.body[:2] == b"\x00\x06":
            self.send(chunks.user_control(chunks.PING_RESPONSE, struct.unpack(">I", msg.body[2:6])[0]))
        if self.reader.bytes_read - self.last_ack > self.server_window // 2:
            self.last_ack = self.reader.bytes_read
            self.send(chunks.ack(self.reader.bytes_read))
        return msg

    def wait_command(self, name=None, timeout=None, stream=None):
        """The next command or data message (optionally of a name, case-insensitive, on a stream)."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            for cmd in self.pending:
                if (name is None or (cmd.name or "").lower() == name.lower()) and \
                        (stream is None or cmd.msg.stream_id == stream):
                    self.pending.remove(cmd)
                    return cmd
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no %s command in time" % (name or "any"))
            msg = self.read_message(left)
            if msg.type in (chunks.COMMAND, chunks.DATA):
                self.pending.append(Command(msg, amf0.decode_all(msg.body)))

    # -- commands
    def command(self, name, args=(), txn=0, cmdobj=None, stream=0, csid=None):
        body = amf0.encode_all([name, float(txn), cmdobj] + list(args))
        self.send(chunks.Message(chunks.COMMAND, body, stream, 0, csid or (3 if stream == 0 else 4)))

    def call(self, name, args=(), stream=0):
        txn = self.next_txn
        self.next_txn += 1
        self.command(name, args, txn, None, stream)
        return txn

    def connect(self, app, tc_url=None, extra=None):
        obj = {"app": app, "tcUrl": tc_url or "%s://%s:%d/%s" % (self.scheme, self.host, self.port, app),
               "type": "nonprivate", "flashVer": "TEST/1.0"}
        obj.update(extra or {})
        self.command("connect", [], 1, obj)
        return self.wait_reply(1)

    def wait_reply(self, txn, timeout=None):
        while True:
            cmd = self.wait_command(timeout=timeout)
            if cmd.name in ("_result", "_error") and cmd.txn == txn:
                return cmd
            self.unclaimed = getattr(self, "unclaimed", []) + [cmd]

    def create_stream(self):
        reply = self.wait_reply(self.call("createStream"))
        if reply.name != "_result":
            raise RuntimeError("createStream refused: %r" % (reply.info,))
        return int(reply.args[0])

    def publish(self, stream, name, kind="live"):
        self.command("publish", [name, kind], 0, None, stream)
        return self.wait_command("onStatus", stream=stream)

    def send_media(self, stream, msg_type, timestamp, body):
        self.send(chunks.Message(msg_type, body, stream, timestamp, 6 if msg_type == chunks.AUDIO else 7))

    def send_metadata(self, stream, metadata):
        body = amf0.encode_all(["@setDataFrame", "onMetaData", amf0.EcmaArray(metadata)])
        self.send(chunks.Message(chunks.DATA, body, stream, 0, 5))

    def close(self):
        self.t.close()
