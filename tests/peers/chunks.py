"""RTMP handshake and chunk layer for the test peers, both directions.

The reader pulls bytes through a blocking `read(n)` callable, so the same code serves a TCP socket
and the byte pipe behind an HTTP tunnel. It records how each message arrived (header forms, chunk
count, extended timestamps) because that is what tests of a sender want to assert on.
"""

import os
import struct
import time

# Message types.
SET_CHUNK_SIZE, ABORT, ACK, USER_CONTROL, WINDOW_ACK_SIZE, SET_PEER_BANDWIDTH = 1, 2, 3, 4, 5, 6
AUDIO, VIDEO = 8, 9
DATA_AMF3, SHARED_OBJECT_AMF3, COMMAND_AMF3 = 15, 16, 17
DATA, SHARED_OBJECT, COMMAND, AGGREGATE = 18, 19, 20, 22

# User control events.
STREAM_BEGIN, STREAM_EOF, STREAM_DRY, SET_BUFFER_LENGTH, STREAM_IS_RECORDED = 0, 1, 2, 3, 4
PING_REQUEST, PING_RESPONSE = 6, 7

HANDSHAKE_SIZE = 1536
EXTENDED = 0xFFFFFF


class Closed(Exception):
    """The peer closed the byte stream (or it timed out)."""


class ProtocolError(Exception):
    pass


class Message:
    __slots__ = ("csid", "type", "stream_id", "timestamp", "body", "fmts", "ext")

    def __init__(self, msg_type, body=b"", stream_id=0, timestamp=0, csid=None):
        self.type = msg_type
        self.body = bytes(body)
        self.stream_id = stream_id
        self.timestamp = timestamp
        self.csid = csid
        self.fmts = []  # header form of every chunk the message arrived in
        self.ext = False  # an extended timestamp was on the wire

    def __repr__(self):
        return "Message(type=%d csid=%s stream=%d time=%d len=%d)" % (
            self.type, self.csid, self.stream_id, self.timestamp, len(self.body))


def u32(value):
    return struct.pack(">I", value & 0xFFFFFFFF)


def control(msg_type, body):
    return Message(msg_type, body, 0, 0, 2)


def set_chunk_size(n):
    return control(SET_CHUNK_SIZE, u32(n))


def abort(csid):
    return control(ABORT, u32(csid))


def ack(seq):
    return control(ACK, u32(seq))


def window_ack_size(n):
    return control(WINDOW_ACK_SIZE, u32(n))


def set_peer_bandwidth(n, limit):
    return control(SET_PEER_BANDWIDTH, u32(n) + bytes([limit & 0xFF]))


def user_control(event, *values):
    return control(USER_CONTROL, struct.pack(">H", event) + b"".join(u32(v) for v in values))


def basic_header(fmt, csid):
    if csid < 2 or csid > 65599:
        raise ValueError("chunk stream id %d out of range" % csid)
    if csid < 64:
        return bytes([(fmt << 6) | csid])
    if csid < 320:
        return bytes([fmt << 6, csid - 64])
    return bytes([(fmt << 6) | 1, (csid - 64) & 0xFF, (csid - 64) >> 8])


class ChunkWriter:
    """Cuts messages into chunks. With `compress` the header form is the smallest the previous
    message on the same chunk stream allows (types 1, 2 and 3 for new messages); without it every
    message starts with a type-0 header."""

    def __init__(self, chunk_size=128, compress=False):
        self.chunk_size = chunk_size
        self.compress = compress
        self._last = {}  # csid -> (stream_id, length, type, timestamp, delta)

    def encode(self, msg, csid=None):
        csid = msg.csid if csid is None else csid
        body = msg.body
        ts = msg.timestamp & 0xFFFFFFFF
        prev = self._last.get(csid)
        fmt, field = 0, ts
        if self.compress and prev is not None and prev[0] == msg.stream_id and ts >= prev[3]:
            delta = ts - prev[3]
            if prev[1] == len(body) and prev[2] == msg.type:
                fmt = 3 if delta == prev[4] else 2
            else:
                fmt = 1
            field = delta
        self._last[csid] = (msg.stream_id, len(body), msg.type, ts, field if fmt else ts)
        ext = field >= EXTENDED
        stamp = EXTENDED if ext else field
        header = basic_header(fmt, csid)
        if fmt == 0:
            header += struct.pack(">I", stamp)[1:] + struct.pack(">I", len(body))[1:] + bytes([msg.type])
            header += struct.pack("<I", msg.stream_id)
        elif fmt == 1:
            header += struct.pack(">I", stamp)[1:] + struct.pack(">I", len(body))[1:] + bytes([msg.type])
        elif fmt == 2:
            header += struct.pack(">I", stamp)[1:]
        extra = u32(field) if ext else b""
        out = [header, extra]
        step = max(1, self.chunk_size)
        pos = 0
        first = True
        while first or pos < len(body):
            if not first:
                out.append(basic_header(3, csid))
                out.append(extra)
            out.append(body[pos:pos + step])
            pos += step
            first = False
        return b"".join(out)


class ChunkReader:
    """Reassembles messages. Protocol control messages on chunk stream 2 are returned like any
    other message (the owner applies them through `apply_control`), so they get recorded too."""

    def __init__(self, read, max_message=16 * 1024 * 1024, max_streams=4096):
        self._read_raw = read
        self.chunk_size = 128
        self.bytes_read = 0
        self.max_message = max_message
        self.max_streams = max_streams
        self._streams = {}  # csid -> state dict

    def read(self, n):
        data = self._read_raw(n)
        self.bytes_read += len(data)
        return data

    def apply_control(self, msg):
        if msg.type == SET_CHUNK_SIZE and len(msg.body) >= 4:
            size = struct.unpack(">I", msg.body[:4])[0] & 0x7FFFFFFF
            if size < 1:
                raise ProtocolError("chunk size %d" % size)
            self.chunk_size = size
        elif msg.type == ABORT and len(msg.body) >= 4:
            state = self._streams.get(struct.unpack(">I", msg.body[:4])[0])
            if state is not None:
                state["msg"] = None

    def read_message(self):
        """Blocks until one whole message has arrived; raises Closed or ProtocolError."""
        while True:
            first = self.read(1)[0]
            fmt, csid = first >> 6, first & 0x3F
            if csid == 0:
                csid = self.read(1)[0] + 64
            elif csid == 1:
                b = self.read(2)
                csid = b[0] + 256 * b[1] + 64
            state = self._streams.get(csid)
            if state is None:
                if len(self._streams) >= self.max_streams:
                    raise ProtocolError("more than %d chunk streams" % self.max_streams)
                state = {"ts": 0, "delta": 0, "len": 0, "type": 0, "sid": 0, "ext": False, "msg": None,
                         "seen": False}
                self._streams[csid] = state
            if fmt < 3:
                hdr = self.read((11, 7, 3)[fmt])
                field = struct.unpack(">I", b"\x00" + hdr[:3])[0]
                if fmt <= 1:
                    state["len"] = struct.unpack(">I", b"\x00" + hdr[3:6])[0]
                    state["type"] = hdr[6]
                if fmt == 0:
                    state["sid"] = struct.unpack("<I", hdr[7:11])[0]
                state["ext"] = field == EXTENDED
                if state["ext"]:
                    field = struct.unpack(">I", self.read(4))[0]
                # after a type-0 header its timestamp is the delta a type-3 header repeats
                state["delta"] = field
                absolute = fmt == 0
                if absolute:
                    state["ts"] = field
                state["seen"] = True
            else:
                if not state["seen"]:
                    raise ProtocolError("type-3 chunk on unknown chunk stream %d" % csid)
                if state["ext"]:
                    self.read(4)  # repeated extended timestamp
                absolute = False
            msg = state["msg"]
            if msg is None:
                if state["len"] > self.max_message:
                    raise ProtocolError("message of %d bytes" % state["len"])
                if not absolute:
                    state["ts"] = (state["ts"] + state["delta"]) & 0xFFFFFFFF
                msg = Message(state["type"], b"", state["sid"], state["ts"], csid)
                msg.ext = state["ext"]
                msg.body = bytearray()
                state["msg"] = msg
            msg.fmts.append(fmt)
            piece = min(self.chunk_size, state["len"] - len(msg.body))
            if piece > 0:
                msg.body += self.read(piece)
            if len(msg.body) >= state["len"]:
                state["msg"] = None
                msg.body = bytes(msg.body)
                if csid == 2:
                    self.apply_control(msg)
                return msg


def make_handshake_block(epoch_ms, seed=None):
    """A C1/S1 block: time, four zero bytes, filler."""
    filler = os.urandom(HANDSHAKE_SIZE - 8) if seed is None else bytes((seed + i * 7) & 0xFF for i in range(HANDSHAKE_SIZE - 8))
    return u32(epoch_ms) + b"\x00\x00\x00\x00" + filler


def now_ms():
    return int(time.monotonic() * 1000) & 0xFFFFFFFF
