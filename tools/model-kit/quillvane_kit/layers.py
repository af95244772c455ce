"""Graph pieces shared by the fixture models: attention, feed-forward, position code, decoder."""

import numpy as np

from . import params, vocab
from .graph import FLOAT


def scalar(g, value_1d):
    """[1] -> a 0-d tensor (Range wants scalars)."""
    return g.squeeze(value_1d, [0])


def positions(g, pos_int_1d, prefix):
    """[T] int64 positions -> [T, width] code scale * [sin(pos*f), cos(pos*f)] (prefix's f, scale)."""
    angle = g.mul(g.unsqueeze(g.cast(pos_int_1d, FLOAT), [1]), g.unsqueeze(prefix + "pe_freq", [0]))
    return g.mul(g.concat([g.op("Sin", [angle]), g.op("Cos", [angle])], axis=1), prefix + "pe_scale")


def split_heads(g, x, nheads, head_dim):
    """[1, T, nheads*head_dim] -> [1, nheads, T, head_dim]."""
    return g.transpose(g.reshape(x, [1, -1, nheads, head_dim]), [0, 2, 1, 3])


def merge_heads(g, x, width):
    return g.reshape(g.transpose(x, [0, 2, 1, 3]), [1, -1, width])


def attend(g, q, k, v, head_dim, bias=None):
    """Attention of q over k, v, all [1, H, T, D]; bias broadcasts to the scores [1, H, Tq, Tk]."""
    scores = g.mul(g.matmul(q, g.transpose(k, [0, 1, 3, 2])),
                   g.const(1.0 / np.sqrt(head_dim), np.float32))
    if bias is not None:
        scores = g.add(scores, bias)
    return g.matmul(g.op("Softmax", [scores], axis=-1), v)


def feed_forward(g, pre, x):
    h = g.op("Relu", [g.linear(x, pre + "ff1_w", pre + "ff1_b")])
    return g.linear(h, pre + "ff2_w", pre + "ff2_b")


def norm(g, pre, x):
    return g.layer_norm(x, pre + "_g", pre + "_b")


def log_spectrum(g, prefix, frames):
    re = g.matmul(frames, prefix + "spec_cos")
    im = g.matmul(frames, prefix + "spec_sin")
    power = g.add(g.add(g.mul(re, re), g.mul(im, im)), g.const(params.FEAT_FLOOR, np.float32))
    shifted = g.add(g.op("Log", [power]), g.const(params.FEAT_SHIFT, np.float32))
    return g.mul(shifted, g.const(params.FEAT_SCALE, np.float32))


def depend_on(g, value, extras, dtype):
    """value + 0 * each extra: the graph needs the extra inputs without their changing anything
    (the runtime drops inputs that no node reads)."""
    for extra in extras:
        value = g.add(value, g.mul(extra, g.const(0, dtype)))
    return value


def center_frames(g, x):
    """[1, T, C] minus its mean over the T frames."""
    return g.sub(x, g.op("ReduceMean", [x], axes=[1], keepdims=1))


def add_weights(g, p, names):
    for name in names:
        g.weight(name, p[name])


def causal_bias(g, query_len, key_len):
    """[Tq, Tk] bias: new token t (of Tq) sees the Tk - Tq cached keys and new keys up to t."""
    keys = g.op("Range", [g.const(0), scalar(g, key_len), g.const(1)])
    queries = g.op("Range", [g.const(0), scalar(g, query_len), g.const(1)])
    offset = g.sub(g.unsqueeze(keys, [0]), g.unsqueeze(queries, [1]))
    allowed = g.op("LessOrEqual", [offset, g.sub(key_len, query_len)])
    return g.op("Where", [allowed, g.const(0.0, np.float32), g.const(params.MASKED, np.float32)])


class Decoder:
    """Token decoder: embedding + position, layers of self-, cross-attention and feed-forward,
    logits with the end-of-text ramp. The caller supplies how each layer's self keys/values are
    joined with its cache and the cross keys/values of each layer."""

    def __init__(self, g, layers, nheads, head_dim):
        self.g, self.layers, self.nheads, self.head_dim = g, layers, nheads, head_dim
        self.inner = nheads * head_dim

    def embed(self, token_ids, first_pos):
        """token_ids [1, T] int64, first_pos 0-d int64 -> x [1, T, width], positions [T]."""
        g = self.g
        count = g.dim(token_ids, 1)
        pos = g.add(g.op("Range", [g.const(0), scalar(g, count), g.const(1)]), first_pos)
        x = g.add(g.op("Gather", ["dec.embed", token_ids], axis=0),
                  g.unsqueeze(positions(g, pos, "dec."), [0]))
        return x, pos

    def self_attention(self, i, x, join_cache):
        """join_cache(i, k_new, v_new) -> (k, v) with the cached positions in front."""
        g, pre = self.g, f"dec.layer{i}."
        a = norm(g, pre + "ln1", x)
        q = split_heads(g, g.matmul(a, pre + "q_w"), self.nheads, self.head_dim)
        k_new = split_heads(g, g.matmul(a, pre + "k_w"), self.nheads, self.head_dim)
        v_new = split_heads(g, g.matmul(a, pre + "v_w"), self.nheads, self.head_dim)
        k, v = join_cache(i, k_new, v_new)
        bias = causal_bias(g, g.dim(x, 1), g.dim(k, 2))
        out = merge_heads(g, attend(g, q, k, v, self.head_dim, bias), self.inner)
        return g.add(x, g.matmul(out, pre + "o_w")), k, v

    def alignment_bias(self, pos, frames):
        """[Tq, M] cross-attention prior: the token at position p looks at the frames around
        (p + 0.5) / rate, the stretch of audio that its end-of-text ramp gives it."""
        g = self.g
        frame = g.cast(g.op("Range", [g.const(0), scalar(g, frames), g.const(1)]), FLOAT)
        center = g.add(g.cast(pos, FLOAT), g.const(0.5, np.float32))
        distance = g.sub(g.unsqueeze(g.mul(frame, "dec.eos_rate"), [0]), g.unsqueeze(center, [1]))
        return g.mul(g.mul(distance, distance), g.op("Neg", ["dec.align_sharpness"]))

    def cross_and_feed_forward(self, i, x, k, v, bias):
        g, pre = self.g, f"dec.layer{i}."
        a = norm(g, pre + "ln2", x)
        q = split_heads(g, g.matmul(a, pre + "cq_w"), self.nheads, self.head_dim)
        out = merge_heads(g, attend(g, q, k, v, self.head_dim, bias), self.inner)
        x = g.add(x, g.matmul(out, pre + "co_w"))
        return g.add(x, feed_forward(g, pre, norm(g, pre + "ln3", x)))

    def logits(self, x, pos, frames):
        """[1, T, V] scores; end-of-text gets gain * (pos + 1 - rate * frames) + offset."""
        g = self.g
        logits = g.linear(norm(g, "dec.ln_out", x), "dec.vocab_w", "dec.vocab_b")
        k = g.add(g.cast(pos, FLOAT), g.const(1.0, np.float32))
        due = g.sub(k, g.mul("dec.eos_rate", g.cast(frames, FLOAT)))
        ramp = g.add(g.mul("dec.eos_gain", due), "dec.eos_offset")
        onehot = np.zeros(len(vocab.tokens()), np.float32)
        onehot[vocab.EOS_ID] = 1.0
        eos = g.mul(g.reshape(ramp, [1, -1, 1]), g.const(onehot, np.float32))
        return g.add(logits, eos)

