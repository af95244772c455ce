"""Augmentation for real rooms and microphones: speed, rooms, noise, band limits, codecs,
gain and a quiet second voice; optionally a shift or a reshaping of the voice itself, so that
one synthetic speaker passes for several. Every function takes and returns 16 kHz float32 audio."""

import os
import subprocess
import tempfile

import numpy as np
from scipy.linalg import solve_toeplitz
from scipy.signal import butter, fftconvolve, resample_poly, sosfilt

import external

RATE = 16000


def speed(x, rng):
    factor = rng.choice([0.9, 0.95, 1.05, 1.1])
    up, down = {0.9: (10, 9), 0.95: (20, 19), 1.05: (20, 21), 1.1: (10, 11)}[factor]
    return resample_poly(x, up, down).astype(np.float32)


def other_speaker(x, rng):
    """Moves the voice's formants and pitch together by 1.2 to 3.5 semitones, up or down,
    without changing its tempo (sox's pitch effect: a time stretch, then a resampling): the
    spectral envelope of a shorter or longer vocal tract. Speed perturbation moves both
    together with the tempo; this varies the speaker on its own. sox runs with fixed random
    numbers (-R): its dither would otherwise make every build of a shard differ."""
    cents = rng.uniform(120, 350) * (1 if rng.random() < 0.5 else -1)
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
        np.clip(x * 32767, -32768, 32767).astype("<i2").tofile(src)
        raw = ["-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "1"]
        try:
            external.run(["sox", "-V1", "-R"] + raw + [src] + raw + [dst, "pitch", f"{cents:.0f}"], 60)
        except (subprocess.SubprocessError, OSError):
            return x
        y = np.fromfile(dst, "<i2").astype(np.float32) / 32768.0
    return y if abs(len(y) - len(x)) <= RATE // 10 else x


# Formant regions that reshape_tract moves, each by a factor of its own; 0 Hz and the Nyquist
# frequency stay where they are. With factors within 0.85-1.15 the warp stays monotonic.
TRACT_KNOTS_HZ = (500.0, 1500.0, 2500.0, 3500.0)
# How augment reshapes vocal tracts: the share of utterances reshaped and how far each factor
# may lie from 1.
RESHAPE_MILD = (0.5, 0.1)
RESHAPE_STRONG = (0.8, 0.15)


def tract_knots(factors):
    """The warp's knots (Hz, 0 Hz and the Nyquist frequency included) and where `factors` move
    them; the warp is monotonic while the moved knots stay in increasing order."""
    knots = np.array((0.0,) + TRACT_KNOTS_HZ + (RATE / 2,))
    return knots, knots * np.array((1.0,) + tuple(factors) + (1.0,))


def reshaped_tract(x, factors, order=16, frame=512, hop=128):
    """`x` with its spectral envelope warped along the frequency axis, the region around each of
    TRACT_KNOTS_HZ moved by its factor, while the harmonics (pitch) and the timing stay. The
    envelope is each 32 ms frame's all-pole (LPC) fit, which follows a formant's sharp peak
    whatever the pitch. Each frame is multiplied by the ratio of the warped envelope to its own
    (at most 20 dB either way, so that a spectral valley's noise is not blown up), and the
    frames are added back up."""
    window = np.hanning(frame + 1)[:-1]
    padded = np.pad(x.astype(np.float64), (frame, frame))
    index = np.arange(frame)[None, :] + hop * np.arange(1 + (len(x) + frame) // hop)[:, None]
    spectrum = np.fft.rfft(padded[index] * window, axis=1)
    autocorrelation = np.fft.irfft(np.abs(spectrum) ** 2, axis=1)[:, :order + 1]
    envelope = np.zeros(spectrum.shape)
    for i, r in enumerate(autocorrelation):
        if r[0] <= 1e-12:     # silence: nothing to reshape
            continue
        r[0] *= 1 + 1e-6      # a trace of white noise keeps the fit stable
        a = solve_toeplitz(r[:order], r[1:])
        envelope[i] = -np.log(np.abs(np.fft.rfft(np.concatenate(([1.0], -a)), frame)) + 1e-9)
    nyquist = RATE / 2
    knots, moved = tract_knots(factors)
    # Each output frequency takes the envelope from where the warp brings it from.
    bins = frame // 2
    source = np.interp(np.linspace(0, nyquist, bins + 1), moved, knots) / nyquist * bins
    low = np.minimum(np.floor(source).astype(int), bins - 1)
    frac = source - low
    warped = envelope[:, low] * (1 - frac) + envelope[:, low + 1] * frac
    spectrum *= np.exp(np.clip(warped - envelope, -np.log(10), np.log(10)))
    out = np.zeros(len(padded))
    np.add.at(out, index, np.fft.irfft(spectrum, frame, axis=1))
    y = out[frame:frame + len(x)] / (window.sum() / hop)   # Hann frames a quarter apart add to a constant
    return (y * (np.abs(x).max() / (np.abs(y).max() + 1e-9))).astype(np.float32)


def reshape_tract(x, rng, reach=RESHAPE_MILD[1]):
    """Another speaker's vocal tract in shape rather than in length: each formant region moves
    by its own factor (1 - reach to 1 + reach), so that the formants move apart or together, as
    they do from one speaker to the next, where other_speaker and a uniform warp move them all
    alike."""
    return reshaped_tract(x, rng.uniform(1 - reach, 1 + reach, len(TRACT_KNOTS_HZ)))


def room(x, rng):
    rt60 = rng.uniform(0.15, 0.7)
    n = int(RATE * rt60)
    t = np.arange(n) / RATE
    ir = rng.standard_normal(n) * np.exp(-6.9 * t / rt60)
    ir[: int(RATE * rng.uniform(0.001, 0.004))] = 0
    ir[0] = rng.uniform(1.5, 5.0) * np.abs(ir).max()   # direct path
    y = fftconvolve(x, ir)[: len(x)]
    return (y / (np.abs(y).max() + 1e-9) * np.abs(x).max()).astype(np.float32)


def coloured_noise(n, rng):
    white = rng.standard_normal(n)
    kind = rng.integers(3)
    if kind == 0:
        return white
    spectrum = np.fft.rfft(white)
    f = np.arange(len(spectrum)) + 1.0
    spectrum /= f ** (0.5 if kind == 1 else 1.0)
    return np.fft.irfft(spectrum, n)


def noise(x, rng, other=None):
    snr = rng.uniform(3, 30)
    if other is not None and len(other) > 0:
        reps = int(np.ceil(len(x) / len(other)))
        n = np.tile(other, reps)[: len(x)]
    else:
        n = coloured_noise(len(x), rng)
        if rng.random() < 0.3:   # hum
            t = np.arange(len(x)) / RATE
            n = n * 0.3 + np.sin(2 * np.pi * rng.choice([50, 60]) * t) * 3
    px = np.mean(x ** 2) + 1e-9
    pn = np.mean(n ** 2) + 1e-9
    return (x + n * np.sqrt(px / pn / 10 ** (snr / 10))).astype(np.float32)


def band(x, rng):
    if rng.random() < 0.5:   # telephone
        lo, hi = rng.uniform(200, 400), rng.uniform(3000, 3600)
    else:                    # laptop microphone
        lo, hi = rng.uniform(80, 300), rng.uniform(4500, 7500)
    sos = butter(4, [lo, hi], btype="band", fs=RATE, output="sos")
    return sosfilt(sos, x).astype(np.float32)


CODECS = [
    ("ogg", ["-c:a", "libopus", "-b:a", "12k"], 16000),
    ("ogg", ["-c:a", "libopus", "-b:a", "24k"], 16000),
    ("mp3", ["-c:a", "libmp3lame", "-b:a", "32k"], 16000),
    ("wav", ["-c:a", "g722"], 16000),
    ("gsm", ["-c:a", "libgsm"], 8000),
]


def codec(x, rng):
    ext, args, rate = CODECS[rng.integers(len(CODECS))]
    with tempfile.TemporaryDirectory() as tmp:
        src, enc = os.path.join(tmp, "in.raw"), os.path.join(tmp, "enc." + ext)
        np.clip(x * 32767, -32768, 32767).astype("<i2").tofile(src)
        base = ["ffmpeg", "-v", "quiet", "-y"]
        try:
            external.run(base + ["-f", "s16le", "-ar", str(RATE), "-ac", "1", "-i", src, "-ar", str(rate)]
                         + args + [enc], 60)
            out = external.run(base + ["-i", enc, "-f", "s16le", "-ar", str(RATE), "-ac", "1", "-"], 60,
                               capture_output=True).stdout
        except (subprocess.SubprocessError, OSError):
            return x
    y = np.frombuffer(out, "<i2").astype(np.float32) / 32768.0
    return y[: len(x)] if len(y) >= len(x) * 0.9 else x


def pad_silence(x, rng):
    head = np.zeros(int(RATE * rng.uniform(0.05, 0.5)), np.float32)
    tail = np.zeros(int(RATE * rng.uniform(0.1, 0.6)), np.float32)
    return np.concatenate([head, x, tail])


def gain(x, rng):
    peak = np.abs(x).max() + 1e-9
    target = 10 ** (rng.uniform(-30, 0) / 20)
    y = x / peak * target
    if rng.random() < 0.05:
        y = np.clip(y * rng.uniform(1.5, 3.0), -1, 1)
    return y.astype(np.float32)


def augment(x, rng, other_voice=None, shift_speaker=False, reshape=None):
    """A random chain; about one utterance in five stays clean (apart from gain and padding).
    With `shift_speaker`, half of all utterances, clean ones included, first get another
    speaker's voice (other_speaker); with `reshape` (RESHAPE_MILD or RESHAPE_STRONG), a share
    of them, drawn independently, get a vocal tract of another shape (reshape_tract). Without
    an option the chain draws exactly the random numbers it did before the option existed, so
    that earlier data rebuilds unchanged."""
    if shift_speaker and rng.random() < 0.5:
        x = other_speaker(x, rng)
    if reshape and rng.random() < reshape[0]:
        x = reshape_tract(x, rng, reshape[1])
    clean = rng.random() < 0.2
    if not clean and rng.random() < 0.3:
        x = speed(x, rng)
    x = pad_silence(x, rng)
    if not clean:
        if other_voice is not None and rng.random() < 0.06:
            n = min(len(other_voice), len(x))
            start = rng.integers(0, len(x) - n + 1)
            y = x.copy()
            y[start:start + n] += other_voice[:n] * 10 ** (rng.uniform(-25, -12) / 20) \
                * (np.abs(x).max() / (np.abs(other_voice).max() + 1e-9))
            x = y
        if rng.random() < 0.35:
            x = room(x, rng)
        if rng.random() < 0.45:
            x = noise(x, rng)
        if rng.random() < 0.25:
            x = band(x, rng)
        if rng.random() < 0.15:
            x = codec(x, rng)
    return gain(x, rng)
