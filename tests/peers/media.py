"""Small FLV tag bodies for test publishes: 16-bit PCM sound and screen-video pictures.

Both codecs need no encoder: PCM is raw samples, and a screen-video picture is zlib-compressed
BGR blocks. They are enough for a server to record and for ffprobe to recognise.
"""

import math
import struct
import zlib

AUDIO_PCM_LE_44K_16_MONO = 0x3E  # sound format 3, rate index 3, 16-bit, mono
VIDEO_KEY_SCREEN = 0x13  # key frame, codec 3
VIDEO_INTER_SCREEN = 0x23


def pcm_tag(index, samples=441, rate=44100, freq=440.0):
    """One 10 ms (by default) slice of a sine tone, as an audio tag body."""
    start = index * samples
    pcm = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * freq * (start + i) / rate)))
                   for i in range(samples))
    return bytes([AUDIO_PCM_LE_44K_16_MONO]) + pcm


def screen_tag(index, width=32, height=32, key=True):
    """A picture of one block (the whole frame) whose colour moves with `index`."""
    pixels = bytes((index * 40 + x) & 0xFF for _ in range(height) for x in range(width * 3))
    block = zlib.compress(pixels)
    header = struct.pack(">HH", ((width - 1) // 16 << 12) | width, ((height - 1) // 16 << 12) | height)
    return bytes([VIDEO_KEY_SCREEN if key else VIDEO_INTER_SCREEN]) + header + struct.pack(">H", len(block)) + block


def metadata(width=32, height=32, fps=10):
    return {"width": float(width), "height": float(height), "framerate": float(fps),
            "videocodecid": 3.0, "audiocodecid": 3.0, "audiosamplerate": 44100.0,
            "audiosamplesize": 16.0, "stereo": False}
