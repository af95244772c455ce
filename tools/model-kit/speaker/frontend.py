"""The speaker model's front end in numpy: the reference that the ONNX graph reproduces.

16 kHz audio is cut into 25 ms Hann-windowed frames every 10 ms; each frame gives a 512-point
power spectrum, 64 log mel energies (made level-free by subtracting their mean) and a log
frame energy. Frames are weighted by a soft speech gate on the energy relative to the
loudest frame, so silence, padding and pauses hardly count. The statistics are the weighted
mean and standard deviation of the level-free log mel energies over time: 128 values.
"""

import numpy as np

SAMPLE_RATE = 16000
WINDOW = 400          # 25 ms
HOP = 160             # 10 ms
FFT_SIZE = 512
BINS = FFT_SIZE // 2 + 1
MEL_BANDS = 64
MEL_LOW_HZ = 20.0
MEL_HIGH_HZ = 7600.0
MEL_FLOOR = 1e-8      # added before the log of the mel energies
ENERGY_FLOOR = 1e-10  # added before the log of the frame energy
GATE_RANGE = 5.0      # natural-log energy units below the loudest frame where the gate is half open (~22 dB)
GATE_SLOPE = 2.0
VARIANCE_FLOOR = 1e-6
FEATURES = 2 * MEL_BANDS
MIN_SAMPLES = 80000   # the engine pads shorter audio to 5 s by repeating it


def hann():
    return (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(WINDOW) / WINDOW)).astype(np.float64)


def dft_kernels():
    """Windowed cosine and sine kernels [2 * BINS, WINDOW]: the frame's real and imaginary parts."""
    k = np.arange(BINS)[:, None]
    n = np.arange(WINDOW)[None, :]
    angle = 2 * np.pi * ((k * n) % FFT_SIZE) / FFT_SIZE
    w = hann()[None, :]
    return np.concatenate([w * np.cos(angle), -w * np.sin(angle)]).astype(np.float32)


def mel_matrix():
    """Triangular mel filters [BINS, MEL_BANDS] on the HTK mel scale."""
    def to_mel(hz):
        return 2595.0 * np.log10(1.0 + hz / 700.0)

    def to_hz(mel):
        return 700.0 * (10.0 ** (mel / 2595.0) - 1.0)

    edges = to_hz(np.linspace(to_mel(MEL_LOW_HZ), to_mel(MEL_HIGH_HZ), MEL_BANDS + 2))
    freqs = np.arange(BINS) * SAMPLE_RATE / FFT_SIZE
    m = np.zeros((BINS, MEL_BANDS))
    for i in range(MEL_BANDS):
        low, centre, high = edges[i], edges[i + 1], edges[i + 2]
        m[:, i] = np.maximum(0.0, np.minimum((freqs - low) / (centre - low), (high - freqs) / (high - centre)))
    return m.astype(np.float32)


def pad_like_engine(audio):
    """Audio shorter than 5 s repeated from the start while a whole copy fits, the rest zeros."""
    audio = np.asarray(audio, np.float32)
    n = len(audio)
    if n >= MIN_SAMPLES:
        return audio
    out = np.zeros(MIN_SAMPLES, np.float32)
    if n == 0:
        return out
    offset = 0
    while offset + n < MIN_SAMPLES:
        out[offset:offset + n] = audio
        offset += n
    return out


_WINDOW = hann().astype(np.float32)
_MEL = mel_matrix()


def statistics(audio):
    """The 128 statistics of one input (already padded), in float32 like the graph."""
    x = np.asarray(audio, np.float32)
    count = 1 + (len(x) - WINDOW) // HOP
    index = np.arange(WINDOW)[None, :] + HOP * np.arange(count)[:, None]
    # The graph multiplies by the windowed DFT kernels; an FFT of the windowed frames is the
    # same transform, only faster here.
    spectra = np.fft.rfft(x[index] * _WINDOW, FFT_SIZE)            # [T, BINS]
    power = (spectra.real ** 2 + spectra.imag ** 2).astype(np.float32)
    log_mel = np.log(power @ _MEL + np.float32(MEL_FLOOR))
    log_mel = log_mel - log_mel.mean(axis=1, keepdims=True)
    energy = np.log(power.sum(axis=1) + np.float32(ENERGY_FLOOR))
    gate = 1.0 / (1.0 + np.exp(-GATE_SLOPE * (energy - energy.max() + GATE_RANGE)))
    gate = gate.astype(np.float32)[:, None]
    total = gate.sum()
    mean = (gate * log_mel).sum(axis=0) / total
    deviation = np.sqrt((gate * (log_mel - mean) ** 2).sum(axis=0) / total + np.float32(VARIANCE_FLOOR))
    return np.concatenate([mean, deviation]).astype(np.float32)


def hadamard_rows(rows, size=512):
    """The first `rows` rows of the size x size Sylvester-Hadamard matrix scaled to unit length:
    an exact orthonormal map that spreads the projection over all outputs."""
    h = np.ones((1, 1))
    while h.shape[0] < size:
        h = np.block([[h, h], [h, -h]])
    return (h[:rows] / np.sqrt(size)).astype(np.float32)


def embedding(audio, feature_mean, projection):
    """The model's output for one segment's audio (padded here like the engine does)."""
    z = (statistics(pad_like_engine(audio)) - feature_mean) @ projection
    return z @ hadamard_rows(projection.shape[1])
