"""Architecture tables and seeded weights of the fixture models.

The weights of a model family depend only on the seed and the family name, so a defective
variant differs from its family in nothing but the part that makes it defective. Both the
graph builders and the numpy reference take their numbers from `nonstreaming_params` and
`streaming_params`; a trained model can later hand the builders its own dictionary with the
same keys instead.
"""

import zlib

import numpy as np

from . import vocab

SAMPLE_RATE = 16000
CHUNK_SAMPLES = 1280          # the engine feeds the streaming frontend 80 ms at a time
FINAL_SILENCE_SAMPLES = 3200  # and closes a finished line with 200 ms of silence, in whole chunks
CARRY_SAMPLES = 79            # samples the frontend keeps between chunks
CONV_HISTORY = 4              # columns of history of each frontend convolution (kernel 5)
LEFT_CONTEXT_PER_LAYER = 16   # encoder frames of left context per streaming encoder layer
EOS_NEVER = "never"
EOS_IMMEDIATE = "immediate"
EOS_RAMP = "ramp"
MASKED = -1e9                 # attention bias of a key that must not be seen
SUPPRESS = -1e4               # logit bias of tokens that are never chosen
FEAT_FLOOR = 1e-4
FEAT_SHIFT = 4.0              # log power spectrum features are (log(p + 1e-4) + 4) / 4
FEAT_SCALE = 0.25

# Non-streaming architectures: the decoder cache shape [1, heads, S, head_dim] for `layers`
# layers is what the engine checks; `hidden` is the width of the encoder's output.
NONSTREAMING = {
    "tiny": dict(arch=0, layers=6, heads=8, head_dim=36, hidden=288),
    "base": dict(arch=1, layers=8, heads=8, head_dim=52, hidden=416),
}
NONSTREAMING_COMMON = dict(hop=320, bins=32, enc_width=64, enc_heads=4, dec_width=32)

# Streaming architectures. The encoder has `depth` layers, each seeing 16 frames to the left
# and `right` frames to the right, so its total look-ahead is depth * right frames and its
# receptive field to the left is exactly the 16 * depth frames the engine keeps as context.
STREAMING = {
    "tiny-streaming": dict(arch=2, hop=640, encoder_dim=48, decoder_dim=48, depth=1, nheads=4,
                           head_dim=12, right=2, d_model_frontend=24, c1=32, c2=48),
    "base-streaming": dict(arch=3, hop=320, encoder_dim=64, decoder_dim=64, depth=2, nheads=4,
                           head_dim=16, right=1, d_model_frontend=32, c1=48, c2=64),
    "small-streaming": dict(arch=4, hop=320, encoder_dim=64, decoder_dim=96, depth=2, nheads=6,
                            head_dim=16, right=2, d_model_frontend=32, c1=48, c2=64),
    "medium-streaming": dict(arch=5, hop=320, encoder_dim=96, decoder_dim=128, depth=2,
                             nheads=8, head_dim=16, right=2, d_model_frontend=40, c1=64, c2=96),
}
STREAMING_ENCODER_HEADS = 4
MAX_SEQ_LEN = 448

# End-of-text: its logit is gain * (k - rate * frames) + offset for the k-th generated
# token, so a decoding ends after about `rate` tokens per encoder frame.
EOS_GAIN = 2.0
EOS_OFFSET = 4.0
EOS_RATE_PER_SECOND = 3.0
ALIGN_SHARPNESS = 4.0         # cross-attention prior: -sharpness * (frame * rate - p - 0.5)^2
EMBED_SCALE = 0.5             # token embedding scale (small: the audio should steer)
POSITION_SCALES = {"enc.": 0.1, "ad.": 0.1, "dec.": 0.3}  # position code against content
CROSS_GAIN = 3.0              # gain of the decoder's cross-attention output
CONV1_DIFFERENCE = 0.8        # share of the tap mean removed from the first convolution


def family_rng(seed, family):
    return np.random.default_rng([int(seed), zlib.crc32(family.encode("utf-8"))])


def _dense(rng, n_in, n_out, gain=1.0):
    return (rng.standard_normal((n_in, n_out)) * (gain / np.sqrt(n_in))).astype(np.float32)


def _bias(rng, n, scale=0.02):
    return (rng.standard_normal(n) * scale).astype(np.float32)


def _norm(p, prefix, width):
    p[prefix + "_g"] = np.ones(width, np.float32)
    p[prefix + "_b"] = np.zeros(width, np.float32)


def _scalar(value):
    return np.array(value, dtype=np.float32)


def pe_freq(width):
    """Frequencies of the sinusoidal position code: [sin(pos*f), cos(pos*f)] over width."""
    half = width // 2
    return (10000.0 ** (-np.arange(half, dtype=np.float64) / half)).astype(np.float32)


def _position_code(p, prefix, width):
    p[prefix + "pe_freq"] = pe_freq(width)
    p[prefix + "pe_scale"] = _scalar(POSITION_SCALES[prefix])


def spectral_basis(window, bins):
    """Hann-windowed cosine and sine rows at mel-spaced frequencies, [window, bins] each."""
    n = np.arange(window, dtype=np.float64)
    hann = 0.5 - 0.5 * np.cos(2.0 * np.pi * (n + 0.5) / window)
    mel = np.linspace(2595.0 * np.log10(1 + 80 / 700.0), 2595.0 * np.log10(1 + 7600 / 700.0), bins)
    freqs = 700.0 * (10.0 ** (mel / 2595.0) - 1.0)
    angle = 2.0 * np.pi * np.outer(n, freqs) / SAMPLE_RATE
    scale = 1.0 / np.sqrt(window)
    return ((hann[:, None] * np.cos(angle) * scale).astype(np.float32),
            (hann[:, None] * np.sin(angle) * scale).astype(np.float32))


def _attention(p, rng, prefix, d_in, inner, gain=1.0):
    p[prefix + "q_w"] = _dense(rng, d_in, inner)
    p[prefix + "k_w"] = _dense(rng, d_in, inner)
    p[prefix + "v_w"] = _dense(rng, d_in, inner)
    p[prefix + "o_w"] = _dense(rng, inner, d_in, gain)


def _feed_forward(p, rng, prefix, width):
    p[prefix + "ff1_w"] = _dense(rng, width, 2 * width, np.sqrt(2.0))
    p[prefix + "ff1_b"] = _bias(rng, 2 * width)
    p[prefix + "ff2_w"] = _dense(rng, 2 * width, width)
    p[prefix + "ff2_b"] = _bias(rng, width)


def _decoder(p, rng, layers, width, inner, frames_per_second, eos_mode):
    """Token decoder with self-attention, cross-attention and the end-of-text ramp."""
    size = len(vocab.tokens())
    p["dec.embed"] = (rng.standard_normal((size, width)) * EMBED_SCALE).astype(np.float32)
    _position_code(p, "dec.", width)
    for i in range(layers):
        pre = f"dec.layer{i}."
        _norm(p, pre + "ln1", width)
        _attention(p, rng, pre, width, inner)
        _norm(p, pre + "ln2", width)
        p[pre + "cq_w"] = _dense(rng, width, inner)
        p[pre + "co_w"] = _dense(rng, inner, width, CROSS_GAIN)
        _norm(p, pre + "ln3", width)
        _feed_forward(p, rng, pre, width)
    _norm(p, "dec.ln_out", width)
    vocab_w = _dense(rng, width, size, 3.0)
    vocab_w[:, vocab.EOS_ID] = 0.0
    vocab_b = _bias(rng, size, 0.5)
    vocab_b[list(vocab.SUPPRESSED_IDS)] = SUPPRESS
    vocab_b[vocab.EOS_ID] = 0.0
    gain, offset = EOS_GAIN, EOS_OFFSET
    if eos_mode == EOS_NEVER:
        gain, offset = 0.0, SUPPRESS
    elif eos_mode == EOS_IMMEDIATE:
        gain, offset = 0.0, -SUPPRESS
    p["dec.vocab_w"] = vocab_w
    p["dec.vocab_b"] = vocab_b
    p["dec.eos_gain"] = _scalar(gain)
    p["dec.eos_offset"] = _scalar(offset)
    p["dec.eos_rate"] = _scalar(EOS_RATE_PER_SECOND / frames_per_second)
    p["dec.align_sharpness"] = _scalar(ALIGN_SHARPNESS)


def nonstreaming_config(family):
    return dict(NONSTREAMING[family], **NONSTREAMING_COMMON)


def nonstreaming_params(seed, family, eos_mode=EOS_RAMP):
    c = nonstreaming_config(family)
    rng = family_rng(seed, family)
    p = {}
    e, inner = c["enc_width"], c["heads"] * c["head_dim"]
    p["enc.spec_cos"], p["enc.spec_sin"] = spectral_basis(c["hop"], c["bins"])
    p["enc.in_w"] = _dense(rng, c["bins"], e)
    p["enc.in_b"] = _bias(rng, e)
    _position_code(p, "enc.", e)
    _norm(p, "enc.ln1", e)
    _attention(p, rng, "enc.", e, e)
    _norm(p, "enc.ln2", e)
    _feed_forward(p, rng, "enc.", e)
    _norm(p, "enc.ln_out", e)
    p["enc.out_w"] = _dense(rng, e, c["hidden"])
    p["enc.out_b"] = _bias(rng, c["hidden"])
    d = c["dec_width"]
    p["dec.enc_down_w"] = _dense(rng, c["hidden"], d)
    for i in range(c["layers"]):
        p[f"dec.layer{i}.ck_w"] = _dense(rng, d, inner)
        p[f"dec.layer{i}.cv_w"] = _dense(rng, d, inner)
    _decoder(p, rng, c["layers"], d, inner, SAMPLE_RATE / c["hop"], eos_mode)
    return p


def streaming_config(family):
    """The values written to streaming_config.json (plus the kit's private ones)."""
    a = STREAMING[family]
    return dict(
        encoder_dim=a["encoder_dim"], decoder_dim=a["decoder_dim"], depth=a["depth"],
        nheads=a["nheads"], head_dim=a["head_dim"], vocab_size=len(vocab.tokens()),
        bos_id=vocab.BOS_ID, eos_id=vocab.EOS_ID, frame_len=a["hop"],
        total_lookahead=a["depth"] * a["right"], d_model_frontend=a["d_model_frontend"],
        c1=a["c1"], c2=a["c2"], max_seq_len=MAX_SEQ_LEN)


def streaming_params(seed, family, eos_mode=EOS_RAMP):
    a = STREAMING[family]
    rng = family_rng(seed, family)
    p = {}
    window = a["hop"] + CARRY_SAMPLES
    bins, c1, c2, e = a["d_model_frontend"], a["c1"], a["c2"], a["encoder_dim"]
    p["fe.spec_cos"], p["fe.spec_sin"] = spectral_basis(window, bins)
    conv1 = rng.standard_normal((c1, bins, CONV_HISTORY + 1)) * np.sqrt(2.0 / (bins * 5))
    # Mostly a temporal difference: steady input (silence, a held level) gives little output.
    conv1 -= CONV1_DIFFERENCE * conv1.mean(axis=2, keepdims=True)
    p["fe.conv1_w"] = conv1.astype(np.float32)
    p["fe.conv1_b"] = _bias(rng, c1, 0.1)
    p["fe.conv2_w"] = (rng.standard_normal((c2, c1, CONV_HISTORY + 1))
                       * np.sqrt(2.0 / (c1 * 5))).astype(np.float32)
    p["fe.conv2_b"] = _bias(rng, c2, 0.1)
    p["fe.proj_w"] = _dense(rng, c2, e)
    p["fe.proj_b"] = _bias(rng, e)
    _norm(p, "fe.ln", e)
    span = LEFT_CONTEXT_PER_LAYER + a["right"] + 1
    for i in range(a["depth"]):
        pre = f"enc.layer{i}."
        _norm(p, pre + "ln1", e)
        _attention(p, rng, pre, e, e)
        p[pre + "relbias"] = (rng.standard_normal((STREAMING_ENCODER_HEADS, span))
                              * 0.5).astype(np.float32)
        _norm(p, pre + "ln2", e)
        _feed_forward(p, rng, pre, e)
    _norm(p, "enc.ln_out", e)
    dd, inner = a["decoder_dim"], a["nheads"] * a["head_dim"]
    p["ad.w"] = _dense(rng, e, dd)
    p["ad.b"] = _bias(rng, dd)
    _position_code(p, "ad.", dd)
    p["ckv.k_w"] = _dense(rng, dd, a["depth"] * inner)
    p["ckv.v_w"] = _dense(rng, dd, a["depth"] * inner)
    _decoder(p, rng, a["depth"], dd, inner, SAMPLE_RATE / a["hop"], eos_mode)
    return p


def closed_line(audio):
    """A finished line as the engine feeds it: its audio, then FINAL_SILENCE_SAMPLES of zeros
    and as many more as end it on a whole chunk."""
    n = -(-(len(audio) + FINAL_SILENCE_SAMPLES) // CHUNK_SAMPLES) * CHUNK_SAMPLES
    closed = np.zeros(n, np.asarray(audio).dtype)
    closed[:len(audio)] = audio
    return closed
