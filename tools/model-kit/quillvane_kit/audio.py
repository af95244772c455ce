"""Audio helpers: reading 16 kHz mono WAV or raw float32 files, writing 16-bit WAV files."""

import struct

import numpy as np

from .params import SAMPLE_RATE


def _read_wav(data):
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a RIFF/WAVE file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError("WAV file without fmt or data chunk")
    code, channels, rate, _, _, bits = fmt
    if channels != 1 or rate != SAMPLE_RATE:
        raise ValueError(f"need 16 kHz mono audio, got {rate} Hz with {channels} channels")
    if code == 1 and bits == 16:
        return np.frombuffer(samples[:len(samples) // 2 * 2], "<i2").astype(np.float32) / 32768.0
    if code == 3 and bits == 32:
        return np.frombuffer(samples[:len(samples) // 4 * 4], "<f4").astype(np.float32)
    raise ValueError(f"unsupported WAV encoding (format {code}, {bits} bits)")


def read_samples(path):
    """16 kHz mono samples of a WAV file, or of a raw little-endian float32 file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] == b"RIFF":
        return _read_wav(data)
    return np.frombuffer(data[:len(data) // 4 * 4], "<f4").astype(np.float32)


def write_wav(path, samples):
    """Writes 16-bit PCM mono at 16 kHz."""
    pcm = (np.clip(np.asarray(samples, np.float64), -1.0, 1.0) * 32767.0).round().astype("<i2").tobytes()
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(pcm), b"WAVE", b"fmt ", 16, 1, 1,
                         SAMPLE_RATE, SAMPLE_RATE * 2, 2, 16, b"data", len(pcm))
    with open(path, "wb") as f:
        f.write(header + pcm)

