"""The peers' own AMF0 and chunk code: a fault here would make every server test lie."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import amf0  # noqa: E402
import chunks  # noqa: E402


class Amf0Test(unittest.TestCase):
    def test_known_encodings(self):
        cases = [
            (["play"], "0200 04 706c6179"),
            (["_result", 0, None], "0200075f726573756c74 000000000000000000 05"),
            ([True, 2.5], "0101 004004000000000000"),
            ([{"a": "b"}], "03 0001 61 02000162 000009"),
            ([amf0.EcmaArray(a=1)], "08 00000001 0001 61 003ff0000000000000 000009"),
            ([[None]], "0a 00000001 05"),
            ([amf0.Date(1000, 0)], "0b 408f400000000000 0000"),
        ]
        for values, hexed in cases:
            with self.subTest(values=values):
                self.assertEqual(amf0.encode_all(values).hex(), hexed.replace(" ", ""))

    def test_round_trip_through_bytes_and_json(self):
        values = [0.0, -1.5, True, "", "\u00e9t\u00e9", "x" * 70000, None, amf0.UNDEF,
                  {"a": 1.0, "b": {"c": "d"}}, amf0.EcmaArray(k=[1.0, "s"]), amf0.Date(1.7e12, 0),
                  amf0.TypedObject("T", x=1.0), amf0.Xml("<a/>")]
        data = amf0.encode_all(values)
        self.assertEqual(data[data.index(b"\x0c"):][:5], b"\x0c\x00\x01\x11\x70")  # long string
        decoded = amf0.decode_all(data)
        self.assertEqual(decoded, values)
        again = [amf0.from_json(amf0.to_json(v)) for v in decoded]
        self.assertEqual(amf0.encode_all(again), data)

    def test_decoder_refuses_hostile_bytes(self):
        cases = [
            ("02 00c8 616263", "truncated"),
            ("11", "unknown marker 17"),
            ("03 0001 61" * 100 + "05", "nesting deeper"),
            ("0a ffffffff 05", "strict array"),
            ("00 0000", "truncated"),
        ]
        for hexed, error in cases:
            with self.subTest(error=error):
                with self.assertRaisesRegex(amf0.AmfError, error):
                    amf0.decode_all(bytes.fromhex(hexed.replace(" ", "")))


class ChunkTest(unittest.TestCase):
    def read_all(self, data, **kw):
        pos = [0]

        def read(n):
            if pos[0] + n > len(data):
                raise chunks.Closed("end")
            pos[0] += n
            return data[pos[0] - n:pos[0]]
        reader = chunks.ChunkReader(read, **kw)
        out = []
        try:
            while True:
                out.append(reader.read_message())
        except chunks.Closed:
            return out

    def test_basic_header_sizes(self):
        for csid, wire in ((2, "02"), (63, "3f"), (64, "0000"), (319, "00ff"), (320, "010001"), (65599, "01ffff")):
            with self.subTest(csid=csid):
                self.assertEqual(chunks.basic_header(0, csid).hex(), wire)
                msg = chunks.Message(chunks.DATA, b"z" * 300, 1, 5, csid)
                got = self.read_all(chunks.ChunkWriter(128).encode(msg))
                self.assertEqual([(m.csid, m.body, m.fmts, m.timestamp) for m in got],
                                 [(csid, b"z" * 300, [0, 3, 3], 5)])

    def test_reassembly_rules(self):
        w = chunks.ChunkWriter(128)
        a = w.encode(chunks.Message(chunks.VIDEO, b"a" * 200, 1, 1000, 6))
        b = w.encode(chunks.Message(chunks.AUDIO, b"b" * 200, 1, 1000, 7))
        cases = {
            # two streams interleaving their chunks
            "interleaved": (a[:140] + b[:140] + a[140:] + b[140:], [(6, 200, 1000), (7, 200, 1000)]),
            # a type-3 header that starts a new message adds the type-0 timestamp again
            "type3 new message": (chunks.basic_header(0, 4) + bytes.fromhex("0003e8 000002 12 01000000") + b"xy"
                                  + chunks.basic_header(3, 4) + b"zw", [(4, 2, 1000), (4, 2, 2000)]),
            # an Abort drops the half-received message of its chunk stream
            "abort": (a[:140] + w.encode(chunks.abort(6)) + w.encode(chunks.Message(chunks.VIDEO, b"c" * 10, 1, 0, 6)),
                      [(2, 4, 0), (6, 10, 0)]),
            # a Set Chunk Size governs the chunks after it
            "chunk size": (w.encode(chunks.set_chunk_size(4096))
                           + chunks.ChunkWriter(4096).encode(chunks.Message(chunks.DATA, b"d" * 3000, 0, 0, 3)),
                           [(2, 4, 0), (3, 3000, 0)]),
        }
        for name, (data, expected) in cases.items():
            with self.subTest(name):
                got = self.read_all(data)
                self.assertEqual([(m.csid, len(m.body), m.timestamp) for m in got], expected)

    def test_extended_timestamp_repeats_on_every_chunk(self):
        data = chunks.ChunkWriter(128).encode(chunks.Message(chunks.VIDEO, b"v" * 200, 1, 0x1000000, 6))
        self.assertEqual(data[1:4], b"\xff\xff\xff")
        self.assertEqual(data[12:16], struct.pack(">I", 0x1000000))
        self.assertEqual(data[16 + 128:16 + 128 + 5], b"\xc6" + struct.pack(">I", 0x1000000))
        (msg,) = self.read_all(data)
        self.assertEqual((msg.timestamp, msg.ext, len(msg.body)), (0x1000000, True, 200))


if __name__ == "__main__":
    unittest.main()
