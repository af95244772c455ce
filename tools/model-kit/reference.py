#!/usr/bin/python3
"""Numpy reference of the kit's models: whole utterance, no incremental state.

It recomputes what the ONNX graphs compute, written directly from the models' mathematics:
the streaming frontend over the whole audio at once (no carried samples or convolution
buffers), the streaming encoder over all frames at once with its banded attention mask (no
windows), and greedy decoding that reruns the full decoder over the whole token prefix at
every step (no key/value caches). Weights come from the kit's seeded parameters.

Usage:
  reference.py --model-dir DIR AUDIO [--samples N] [--partial] [--max-tokens-per-second X]
  reference.py --model-dir DIR AUDIO --growing N1,N2,...,Nk
  reference.py --kind NAME --seed S AUDIO ...

AUDIO is a 16 kHz mono WAV file (16-bit PCM or 32-bit float) or raw little-endian float32
samples. Prints one JSON object per line: {"samples": N, "final": bool, "tokens": [...],
"text": "...", "frames": F, "limit": L}. `--growing` decodes the prefixes N1 ... Nk of the
audio as the requests of one growing segment: all partial but the last, which completes it.
For the streaming models "frames" is the number of memory frames, "limit" the token limit
min(ceil(N / 16000 * X), 256); for the non-streaming ones the encoder frames and the step
budget ceil(N / 16000 * X).
"""

import argparse
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from quillvane_kit import audio as kit_audio  # noqa: E402
from quillvane_kit import catalog, params, vocab  # noqa: E402

TOKEN_CAP = 256


def layer_norm(x, g, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * g + b


def softmax(x):
    z = np.exp(x - x.max(axis=-1, keepdims=True))
    return z / z.sum(axis=-1, keepdims=True)


def positions(pos, p, prefix):
    """Sinusoidal code of the given positions; the angle is rounded to float32 like the graphs."""
    angle = np.asarray(pos, np.float32)[:, None] * p[prefix + "pe_freq"][None, :]
    code = np.concatenate([np.sin(angle.astype(np.float64)), np.cos(angle.astype(np.float64))], axis=1)
    return code * p[prefix + "pe_scale"]


def heads(x, n):
    """[T, n*d] -> [n, T, d]."""
    return x.reshape(x.shape[0], n, -1).transpose(1, 0, 2)


def attend(q, k, v, n, bias=0.0):
    """Multi-head attention of q [Tq, n*d] over k, v [Tk, n*d]; bias broadcasts to [n, Tq, Tk]."""
    qh, kh, vh = heads(q, n), heads(k, n), heads(v, n)
    scores = qh @ kh.transpose(0, 2, 1) / math.sqrt(qh.shape[-1]) + bias
    out = softmax(scores) @ vh
    return out.transpose(1, 0, 2).reshape(q.shape[0], -1)


def feed_forward(p, pre, x):
    return np.maximum(x @ p[pre + "ff1_w"] + p[pre + "ff1_b"], 0.0) @ p[pre + "ff2_w"] + p[pre + "ff2_b"]


def log_spectrum(p, prefix, frames):
    re = frames @ p[prefix + "spec_cos"]
    im = frames @ p[prefix + "spec_sin"]
    return (np.log(re * re + im * im + params.FEAT_FLOOR) + params.FEAT_SHIFT) * params.FEAT_SCALE


# Decoder shared by both model kinds.

def decoder_logits(p, layers, nheads, ids, cross, cross_bias, frames):
    """Scores of the token after `ids`, recomputed over the whole prefix."""
    n = len(ids)
    x = p["dec.embed"][ids] + positions(np.arange(n), p, "dec.")
    distance = np.arange(frames)[None, :] * p["dec.eos_rate"] - (np.arange(n)[:, None] + 0.5)
    cross_bias = cross_bias - p["dec.align_sharpness"] * distance * distance
    causal = np.where(np.arange(n)[None, :] <= np.arange(n)[:, None], 0.0, params.MASKED)
    for i in range(layers):
        pre = f"dec.layer{i}."
        a = layer_norm(x, p[pre + "ln1_g"], p[pre + "ln1_b"])
        x = x + attend(a @ p[pre + "q_w"], a @ p[pre + "k_w"], a @ p[pre + "v_w"], nheads, causal) @ p[pre + "o_w"]
        a = layer_norm(x, p[pre + "ln2_g"], p[pre + "ln2_b"])
        k, v = cross[i]
        x = x + attend(a @ p[pre + "cq_w"], k, v, nheads, cross_bias) @ p[pre + "co_w"]
        a = layer_norm(x, p[pre + "ln3_g"], p[pre + "ln3_b"])
        x = x + feed_forward(p, pre, a)
    last = layer_norm(x[-1], p["dec.ln_out_g"], p["dec.ln_out_b"])
    logits = last @ p["dec.vocab_w"] + p["dec.vocab_b"]
    logits[vocab.EOS_ID] += p["dec.eos_gain"] * (n - p["dec.eos_rate"] * frames) + p["dec.eos_offset"]
    return logits


def greedy(step, start, limit):
    tokens = [start]
    while len(tokens) - 1 < limit:
        token = int(np.argmax(step(tokens)))
        tokens.append(token)
        if token == vocab.EOS_ID:
            break
    return tokens


def as64(p):
    """Weights in double precision; the position frequencies stay float32 (see positions)."""
    return {k: v if k.endswith("pe_freq") else v.astype(np.float64) for k, v in p.items()}


# Non-streaming model.

def nonstreaming_encode(p, c, audio, with_mask):
    x = audio.astype(np.float64)
    frame_mask = None
    if with_mask:
        mask = np.ones(len(audio), np.int64)
        x = x * mask
        frame_mask = mask[::c["hop"]]
    hop = c["hop"]
    x = np.concatenate([x, np.zeros((-len(x)) % hop)])
    frames = x.reshape(-1, hop)
    t = frames.shape[0]
    h = log_spectrum(p, "enc.", frames) @ p["enc.in_w"] + p["enc.in_b"] + positions(np.arange(t), p, "enc.")
    bias = 0.0 if frame_mask is None else np.where(frame_mask[None, :] > 0, 0.0, params.MASKED)
    a = layer_norm(h, p["enc.ln1_g"], p["enc.ln1_b"])
    h = h + attend(a @ p["enc.q_w"], a @ p["enc.k_w"], a @ p["enc.v_w"], c["enc_heads"], bias) @ p["enc.o_w"]
    a = layer_norm(h, p["enc.ln2_g"], p["enc.ln2_b"])
    h = h + feed_forward(p, "enc.", a)
    out = layer_norm(h, p["enc.ln_out_g"], p["enc.ln_out_b"]) @ p["enc.out_w"] + p["enc.out_b"]
    return out, bias


def nonstreaming_tokens(p, c, audio, with_mask, tokens_per_second):
    hidden, bias = nonstreaming_encode(p, c, audio, with_mask)
    z = (hidden - hidden.mean(axis=0)) @ p["dec.enc_down_w"]
    cross = [(z @ p[f"dec.layer{i}.ck_w"], z @ p[f"dec.layer{i}.cv_w"]) for i in range(c["layers"])]
    budget = int(np.ceil(np.float32(len(audio)) / np.float32(params.SAMPLE_RATE) * np.float32(tokens_per_second)))
    step = lambda ids: decoder_logits(p, c["layers"], c["heads"], ids, cross, bias, hidden.shape[0])  # noqa: E731
    return greedy(step, vocab.BOS_ID, budget), hidden.shape[0], budget


# Streaming model.

def streaming_features(p, a, audio):
    hop, window = a["hop"], a["hop"] + params.CARRY_SAMPLES
    x = np.concatenate([np.zeros(params.CARRY_SAMPLES), audio.astype(np.float64)])
    count = len(audio) // hop
    frames = np.stack([x[f * hop:f * hop + window] for f in range(count)]) if count else np.zeros((0, window))
    h = log_spectrum(p, "fe.", frames).T
    for conv in ("conv1", "conv2"):
        w, b = p[f"fe.{conv}_w"], p[f"fe.{conv}_b"]
        padded = np.concatenate([np.zeros((h.shape[0], params.CONV_HISTORY)), h], axis=1)
        taps = w.shape[2]
        out = sum(w[:, :, k] @ padded[:, k:k + count] for k in range(taps)) + b[:, None]
        h = np.maximum(out, 0.0)
    return layer_norm(h.T @ p["fe.proj_w"] + p["fe.proj_b"], p["fe.ln_g"], p["fe.ln_b"])


def banded_attention(q, k, v, nheads, table, left, right):
    """Self-attention in which frame i sees frames i-left ... i+right with bias table[h, i-j+right].

    Only the band is evaluated: the frames outside it have exactly zero weight."""
    n = q.shape[0]
    span = left + right + 1
    j = np.arange(n)[:, None] - left + np.arange(span)[None, :]       # [n, span] key frames
    valid = (j >= 0) & (j < n)
    jc = np.clip(j, 0, max(n - 1, 0))
    qh = q.reshape(n, nheads, -1)                                      # [n, H, d]
    kh, vh = k[jc].reshape(n, span, nheads, -1), v[jc].reshape(n, span, nheads, -1)
    bias = table[:, left + right - np.arange(span)]                    # [H, span]
    scores = np.einsum("nhd,nshd->nhs", qh, kh) / math.sqrt(qh.shape[-1]) + bias[None, :, :]
    scores = np.where(valid[:, None, :], scores, params.MASKED)
    return np.einsum("nhs,nshd->nhd", softmax(scores), vh).reshape(n, -1)


def streaming_encode(p, a, feats):
    if feats.shape[0] == 0:
        return feats
    x = feats
    for i in range(a["depth"]):
        pre = f"enc.layer{i}."
        h = layer_norm(x, p[pre + "ln1_g"], p[pre + "ln1_b"])
        att = banded_attention(h @ p[pre + "q_w"], h @ p[pre + "k_w"], h @ p[pre + "v_w"],
                               params.STREAMING_ENCODER_HEADS, p[pre + "relbias"],
                               params.LEFT_CONTEXT_PER_LAYER, a["right"])
        x = x + att @ p[pre + "o_w"]
        h = layer_norm(x, p[pre + "ln2_g"], p[pre + "ln2_b"])
        x = x + feed_forward(p, pre, h)
    return layer_norm(x, p["enc.ln_out_g"], p["enc.ln_out_b"])


def streaming_memory(p, a, audio, final):
    """Memory frames the engine holds after feeding `audio` in whole chunks and encoding. A
    final line's last partial chunk is fed too, followed by the silence that closes it."""
    if final and len(audio) > 0:
        fed = params.closed_line(audio)
    else:
        fed = audio[:len(audio) - len(audio) % params.CHUNK_SAMPLES]
    encoded = streaming_encode(p, a, streaming_features(p, a, fed))
    stable = encoded.shape[0] if final else max(0, encoded.shape[0] - a["depth"] * a["right"])
    encoded = encoded[:stable]
    return encoded @ p["ad.w"] + p["ad.b"] + positions(np.arange(stable), p, "ad.")


def streaming_tokens(p, a, audio, final, tokens_per_second):
    memory = streaming_memory(p, a, audio, final)
    budget = int(np.ceil(np.float32(len(audio)) / np.float32(params.SAMPLE_RATE) * np.float32(tokens_per_second)))
    limit = min(budget, TOKEN_CAP)
    if memory.shape[0] == 0:
        return [], 0, limit
    inner = a["nheads"] * a["head_dim"]
    centered = memory - memory.mean(axis=0)
    k_all, v_all = centered @ p["ckv.k_w"], centered @ p["ckv.v_w"]
    cross = [(k_all[:, i * inner:(i + 1) * inner], v_all[:, i * inner:(i + 1) * inner]) for i in range(a["depth"])]
    step = lambda ids: decoder_logits(p, a["depth"], a["nheads"], ids, cross, 0.0, memory.shape[0])  # noqa: E731
    tokens = greedy(step, vocab.BOS_ID, limit) if budget > 0 else [vocab.BOS_ID]
    return tokens, memory.shape[0], limit


def run(entry, seed, audio, final=True, tokens_per_second=6.5):
    """Reference decoding of one model directory's model (see catalog.Entry)."""
    if entry.streaming:
        p = as64(params.streaming_params(seed, entry.family, entry.eos_mode))
        tokens, frames, limit = streaming_tokens(p, params.STREAMING[entry.family], audio, final, tokens_per_second)
    else:
        p = as64(params.nonstreaming_params(seed, entry.family, entry.eos_mode))
        tokens, frames, limit = nonstreaming_tokens(p, params.nonstreaming_config(entry.family), audio,
                                                    entry.mask, tokens_per_second)
    return dict(tokens=tokens, text=vocab.decode(vocab.tokens_bytes(), tokens), frames=frames, limit=limit)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("audio", help="16 kHz mono WAV, or raw little-endian float32 samples")
    parser.add_argument("--model-dir", help="a directory written by make_models.py (reads model-kit.json)")
    parser.add_argument("--kind", help="model directory name, instead of --model-dir")
    parser.add_argument("--seed", type=int, help="kit seed, with --kind")
    parser.add_argument("--samples", type=int, help="use only the first N samples (a growing segment)")
    parser.add_argument("--partial", action="store_true",
                        help="streaming: the segment is not complete (look-ahead frames are held back)")
    parser.add_argument("--growing", help="comma-separated prefix lengths of one growing segment")
    parser.add_argument("--max-tokens-per-second", type=float, default=6.5)
    args = parser.parse_args(argv)
    if args.model_dir:
        with open(os.path.join(args.model_dir, catalog.MANIFEST)) as f:
            manifest = json.load(f)
        kind, seed = manifest["kind"], manifest["seed"]
    elif args.kind and args.seed is not None:
        kind, seed = args.kind, args.seed
    else:
        parser.error("give --model-dir, or --kind and --seed")
    samples = kit_audio.read_samples(args.audio)
    if args.growing:
        counts = [int(n) for n in args.growing.split(",")]
        requests = [(n, i == len(counts) - 1) for i, n in enumerate(counts)]
    else:
        requests = [(len(samples) if args.samples is None else args.samples, not args.partial)]
    for count, _ in requests:
        if count > len(samples):
            parser.error(f"{count} samples requested, the file has {len(samples)}")
    e = catalog.entry(kind)
    for count, final in requests:
        result = dict(samples=count, final=final)
        result.update(run(e, seed, samples[:count], final, args.max_tokens_per_second))
        sys.stdout.write(json.dumps(result, ensure_ascii=False) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
