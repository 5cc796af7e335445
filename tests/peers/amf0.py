"""AMF0 values for the RTMP test peers: encoding, bounded decoding and a JSON form.

Python values map to AMF0 as: float/int -> number, bool -> boolean, str -> string (long string
past 65535 bytes), None -> null, dict -> object, list -> strict array, and the wrapper classes
below for the rest. The decoder never reads past its buffer and refuses nesting deeper than its
limit, so a hostile peer cannot make it recurse without bound.
"""

import struct

NUMBER, BOOLEAN, STRING, OBJECT, MOVIECLIP, NULL, UNDEFINED, REFERENCE = range(8)
ECMA_ARRAY, OBJECT_END, STRICT_ARRAY, DATE, LONG_STRING, UNSUPPORTED = 8, 9, 10, 11, 12, 13
XML_DOCUMENT, TYPED_OBJECT = 15, 16

MAX_DEPTH = 64


class AmfError(ValueError):
    pass


class Undefined:
    def __eq__(self, other):
        return isinstance(other, Undefined)

    def __hash__(self):
        return 6

    def __repr__(self):
        return "Undefined()"


UNDEF = Undefined()


class EcmaArray(dict):
    """An associative array (marker 8), kept apart from a plain object."""


class Date:
    def __init__(self, ms, tz=0):
        self.ms = float(ms)
        self.tz = tz

    def __eq__(self, other):
        return isinstance(other, Date) and self.ms == other.ms and self.tz == other.tz

    def __repr__(self):
        return "Date(%r, %r)" % (self.ms, self.tz)


class TypedObject(dict):
    def __init__(self, class_name, *args, **kw):
        super().__init__(*args, **kw)
        self.class_name = class_name


class Xml(str):
    pass


class Reference(int):
    pass


def _name(key):
    raw = key.encode("utf-8")
    if len(raw) > 0xFFFF:
        raise AmfError("property name too long")
    return struct.pack(">H", len(raw)) + raw


def _props(d):
    return b"".join(_name(k) + encode(v) for k, v in d.items()) + b"\x00\x00\x09"


def encode(value):
    """One AMF0 value as bytes."""
    if isinstance(value, bool):
        return bytes([BOOLEAN, 1 if value else 0])
    if isinstance(value, (int, float)) and not isinstance(value, Reference):
        return bytes([NUMBER]) + struct.pack(">d", float(value))
    if isinstance(value, Reference):
        return bytes([REFERENCE]) + struct.pack(">H", int(value))
    if isinstance(value, Xml):
        raw = value.encode("utf-8")
        return bytes([XML_DOCUMENT]) + struct.pack(">I", len(raw)) + raw
    if isinstance(value, str):
        raw = value.encode("utf-8")
        if len(raw) > 0xFFFF:
            return bytes([LONG_STRING]) + struct.pack(">I", len(raw)) + raw
        return bytes([STRING]) + struct.pack(">H", len(raw)) + raw
    if value is None:
        return bytes([NULL])
    if isinstance(value, Undefined):
        return bytes([UNDEFINED])
    if isinstance(value, Date):
        return bytes([DATE]) + struct.pack(">dh", value.ms, value.tz)
    if isinstance(value, EcmaArray):
        return bytes([ECMA_ARRAY]) + struct.pack(">I", len(value)) + _props(value)
    if isinstance(value, TypedObject):
        return bytes([TYPED_OBJECT]) + _name(value.class_name) + _props(value)
    if isinstance(value, dict):
        return bytes([OBJECT]) + _props(value)
    if isinstance(value, (list, tuple)):
        return bytes([STRICT_ARRAY]) + struct.pack(">I", len(value)) + b"".join(encode(v) for v in value)
    raise AmfError("no AMF0 form for %r" % (value,))


def encode_all(values):
    return b"".join(encode(v) for v in values)


class Decoder:
    """Reads AMF0 values from bytes; every read is checked against the end of the buffer."""

    def __init__(self, data, pos=0, max_depth=MAX_DEPTH):
        self.data = bytes(data)
        self.pos = pos
        self.max_depth = max_depth

    def remaining(self):
        return len(self.data) - self.pos

    def _take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise AmfError("truncated at byte %d (wanted %d)" % (self.pos, n))
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def _u16(self):
        return struct.unpack(">H", self._take(2))[0]

    def _u32(self):
        return struct.unpack(">I", self._take(4))[0]

    def _text(self, n):
        return self._take(n).decode("utf-8", errors="replace")

    def _props(self, target, depth):
        while True:
            n = self._u16()
            if n == 0 and self.remaining() >= 1 and self.data[self.pos] == OBJECT_END:
                self.pos += 1
                return target
            key = self._text(n)
            target[key] = self.value(depth + 1)

    def value(self, depth=0):
        if depth > self.max_depth:
            raise AmfError("nesting deeper than %d" % self.max_depth)
        marker = self._take(1)[0]
        if marker == NUMBER:
            return struct.unpack(">d", self._take(8))[0]
        if marker == BOOLEAN:
            return self._take(1)[0] != 0
        if marker == STRING:
            return self._text(self._u16())
        if marker == LONG_STRING:
            return self._text(self._u32())
        if marker == XML_DOCUMENT:
            return Xml(self._text(self._u32()))
        if marker == OBJECT:
            return self._props({}, depth)
        if marker == ECMA_ARRAY:
            self._u32()  # the count is advisory; the end marker ends the array
            return self._props(EcmaArray(), depth)
        if marker == TYPED_OBJECT:
            name = self._text(self._u16())
            return self._props(TypedObject(name), depth)
        if marker == STRICT_ARRAY:
            count = self._u32()
            if count > self.remaining():
                raise AmfError("strict array of %d values in %d bytes" % (count, self.remaining()))
            return [self.value(depth + 1) for _ in range(count)]
        if marker == DATE:
            ms, tz = struct.unpack(">dh", self._take(10))
            return Date(ms, tz)
        if marker == NULL:
            return None
        if marker in (UNDEFINED, UNSUPPORTED):
            return UNDEF
        if marker == REFERENCE:
            return Reference(self._u16())
        raise AmfError("unknown marker %d at byte %d" % (marker, self.pos - 1))

    def all(self):
        """Every value up to the end; a broken tail raises AmfError with the values read so far."""
        values = []
        while self.remaining() > 0:
            try:
                values.append(self.value())
            except AmfError as e:
                e.partial = values
                raise
        return values


def decode_all(data):
    return Decoder(data).all()


def to_json(value):
    """A JSON-safe form of a decoded value (tagged dicts for what JSON cannot say)."""
    if isinstance(value, bool) or value is None or isinstance(value, str) and not isinstance(value, Xml):
        return value
    if isinstance(value, Reference):
        return {"$ref": int(value)}
    if isinstance(value, float):
        if value != value or value in (float("inf"), float("-inf")):
            return {"$number": repr(value)}
        return int(value) if value.is_integer() and abs(value) < 2 ** 53 else value
    if isinstance(value, int):
        return value
    if isinstance(value, Xml):
        return {"$xml": str(value)}
    if isinstance(value, Undefined):
        return {"$undefined": True}
    if isinstance(value, Date):
        return {"$date": to_json(value.ms), "tz": value.tz}
    if isinstance(value, EcmaArray):
        return {"$ecma": {k: to_json(v) for k, v in value.items()}}
    if isinstance(value, TypedObject):
        return {"$typed": value.class_name, "props": {k: to_json(v) for k, v in value.items()}}
    if isinstance(value, dict):
        return {k: to_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [to_json(v) for v in value]
    return repr(value)


def from_json(value):
    """The inverse of to_json, for values written in scenarios."""
    if isinstance(value, dict):
        if "$undefined" in value:
            return UNDEF
        if "$date" in value:
            return Date(value["$date"], value.get("tz", 0))
        if "$ecma" in value:
            return EcmaArray((k, from_json(v)) for k, v in value["$ecma"].items())
        if "$typed" in value:
            return TypedObject(value["$typed"], ((k, from_json(v)) for k, v in value.get("props", {}).items()))
        if "$xml" in value:
            return Xml(value["$xml"])
        if "$ref" in value:
            return Reference(value["$ref"])
        if "$number" in value:
            return float(value["$number"])
        return {k: from_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [from_json(v) for v in value]
    return value
