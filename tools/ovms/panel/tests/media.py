"""Generated media for the panel's browser tests: a WAV tone, PNG pictures."""
import math
import struct
import wave
import zlib


def write_wav(path, seconds=1.5, rate=8000, frequency=440.0):
    """A mono 16-bit sine tone that every browser plays."""
    frames = bytearray()
    for i in range(int(seconds * rate)):
        sample = int(12000 * math.sin(2 * math.pi * frequency * i / rate))
        frames += struct.pack('<h', sample)
    with wave.open(str(path), 'wb') as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


def png_bytes(width=48, height=48, tint=(30, 120, 200)):
    """An RGB gradient as a PNG file's bytes."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            rows += bytes(((tint[0] + x * 4) % 256, (tint[1] + y * 3) % 256, tint[2]))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
            chunk(b'IDAT', zlib.compress(bytes(rows))) + chunk(b'IEND', b''))


def write_png(path, **kwargs):
    with open(path, 'wb') as out:
        out.write(png_bytes(**kwargs))
