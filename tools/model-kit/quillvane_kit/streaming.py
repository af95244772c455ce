"""The five graphs of the streaming architectures and their streaming_config.json.

frontend  one chunk of N samples (N a multiple of the hop) -> N / hop feature frames. Frame f
          covers hop + 79 samples: the 79 samples carried from the previous chunk (zeros at the
          start) and the chunk's samples. Log power spectrum, two causal convolutions of kernel
          5 whose last four input columns are carried between chunks, projection, layer norm.
encoder   `depth` layers of self-attention with a relative position bias; frame i sees frames
          i-16 ... i+right, so the output of a frame depends on at most 16 * depth frames
          before it and depth * right (= total_lookahead) frames after it.
adapter   memory = encoded @ W + b + position code of (pos_offset + k).
cross_kv  per-layer cross keys and values of the whole memory minus its mean frame,
          [depth, 1, nheads, M, head_dim].
decoder   one or more tokens with the self-attention cache and the cross keys/values.
"""

import json

import numpy as np

from . import layers, params
from .graph import FLOAT, INT64, Graph

INT64_MAX = np.iinfo(np.int64).max


def build_frontend(p, a, extra_input=False):
    g = Graph("quillvane_frontend")
    hop, carry, history = a["hop"], params.CARRY_SAMPLES, params.CONV_HISTORY
    bins, c1, width = a["d_model_frontend"], a["c1"], a["encoder_dim"]
    chunk = g.input("audio_chunk", FLOAT, [1, "chunk_samples"])
    samples = g.input("sample_buffer", FLOAT, [1, carry])
    sample_len = g.input("sample_len", INT64, [1])
    conv1_buffer = g.input("conv1_buffer", FLOAT, [1, bins, history])
    conv2_buffer = g.input("conv2_buffer", FLOAT, [1, c1, history])
    frame_count = g.input("frame_count", INT64, [1])
    extras = [g.input("chunk_index", INT64, [1])] if extra_input else []
    layers.add_weights(g, p, sorted(k for k in p if k.startswith("fe.")))

    joined = g.concat([samples, chunk], axis=1)
    chunk_len = g.dim(chunk, 1)
    frames = g.op("Div", [chunk_len, g.const([hop])])
    starts = g.mul(g.op("Range", [g.const(0), layers.scalar(g, frames), g.const(1)]), g.const(hop))
    index = g.add(g.unsqueeze(starts, [1]), g.unsqueeze(g.const(np.arange(hop + carry)), [0]))
    windows = g.op("Gather", [g.squeeze(joined, [0]), index], axis=0)
    spectrum = g.unsqueeze(g.transpose(layers.log_spectrum(g, "fe.", windows), [1, 0]), [0])

    outs = []
    h = spectrum
    for conv, buffer in (("conv1", conv1_buffer), ("conv2", conv2_buffer)):
        extended = g.concat([buffer, h], axis=2)
        h = g.op("Relu", [g.op("Conv", [extended, f"fe.{conv}_w", f"fe.{conv}_b"])])
        outs.append(g.slice(extended, [-history], [INT64_MAX], [2]))
    features = g.layer_norm(g.linear(g.transpose(h, [0, 2, 1]), "fe.proj_w", "fe.proj_b"), "fe.ln_g", "fe.ln_b")

    g.output(features, "features", FLOAT, [1, "frames", width])
    g.output(g.slice(joined, [-carry], [INT64_MAX], [1]), "sample_buffer_out", FLOAT, [1, carry])
    g.output(g.op("Min", [g.add(sample_len, chunk_len), g.const([carry])]), "sample_len_out", INT64, [1])
    g.output(outs[0], "conv1_buffer_out", FLOAT, [1, bins, history])
    g.output(outs[1], "conv2_buffer_out", FLOAT, [1, c1, history])
    g.output(layers.depend_on(g, g.add(frame_count, frames), extras, np.int64), "frame_count_out", INT64, [1])
    return g.model()


def build_encoder(p, a, drop_frames=0):
    """`drop_frames` > 0 leaves that many frames off the end of the output (a defect)."""
    g = Graph("quillvane_streaming_encoder")
    width, right, left = a["encoder_dim"], a["right"], params.LEFT_CONTEXT_PER_LAYER
    nheads = params.STREAMING_ENCODER_HEADS
    x = g.input("features", FLOAT, [1, "window", width])
    layers.add_weights(g, p, sorted(k for k in p if k.startswith("enc.")))
    count = layers.scalar(g, g.dim(x, 1))
    frames = g.op("Range", [g.const(0), count, g.const(1)])
    rel = g.sub(g.unsqueeze(frames, [1]), g.unsqueeze(frames, [0]))
    allowed = g.op("And", [g.op("GreaterOrEqual", [rel, g.const(-right)]),
                           g.op("LessOrEqual", [rel, g.const(left)])])
    table_index = g.op("Clip", [g.add(rel, g.const(right)), g.const(0), g.const(left + right)])
    for i in range(a["depth"]):
        pre = f"enc.layer{i}."
        bias = g.op("Where", [allowed, g.op("Gather", [pre + "relbias", table_index], axis=1),
                              g.const(params.MASKED, np.float32)])
        h = layers.norm(g, pre + "ln1", x)
        q, k, v = (layers.split_heads(g, g.matmul(h, f"{pre}{w}_w"), nheads, width // nheads) for w in "qkv")
        att = layers.merge_heads(g, layers.attend(g, q, k, v, width // nheads, bias), width)
        x = g.add(x, g.matmul(att, pre + "o_w"))
        x = g.add(x, layers.feed_forward(g, pre, layers.norm(g, pre + "ln2", x)))
    out = layers.norm(g, "enc.ln_out", x)
    if drop_frames:
        out = g.slice(out, [0], [-drop_frames], [1])
    g.output(out, "encoded", FLOAT, [1, "window_out", width])
    return g.model()


def build_adapter(p, a, with_position=True):
    g = Graph("quillvane_adapter")
    encoded = g.input("encoded", FLOAT, [1, "frames", a["encoder_dim"]])
    offset = g.input("pos_offset", INT64, [1]) if with_position else g.const([0])
    layers.add_weights(g, p, sorted(k for k in p if k.startswith("ad.")))
    count = layers.scalar(g, g.dim(encoded, 1))
    pos = g.add(g.op("Range", [g.const(0), count, g.const(1)]), offset)
    memory = g.add(g.linear(encoded, "ad.w", "ad.b"), g.unsqueeze(layers.positions(g, pos, "ad."), [0]))
    g.output(memory, "memory", FLOAT, [1, "frames", a["decoder_dim"]])
    return g.model()


def build_cross_kv(p, a, five_dims=True):
    g = Graph("quillvane_cross_kv")
    depth, nheads, head_dim = a["depth"], a["nheads"], a["head_dim"]
    memory = g.input("memory", FLOAT, [1, "memory_len", a["decoder_dim"]])
    layers.add_weights(g, p, ["ckv.k_w", "ckv.v_w"])
    shape = [depth, 1, nheads, "memory_len", head_dim] if five_dims else [depth, nheads, "memory_len", head_dim]
    centered = layers.center_frames(g, memory)
    for weight, name in (("ckv.k_w", "k_cross"), ("ckv.v_w", "v_cross")):
        projected = g.reshape(g.matmul(centered, weight), [-1, depth, nheads, head_dim])
        value = g.transpose(projected, [1, 2, 0, 3])
        if five_dims:
            value = g.unsqueeze(value, [1])
        g.output(value, name, FLOAT, shape)
    return g.model()


def build_decoder(p, a):
    g = Graph("quillvane_decoder_kv")
    depth, nheads, head_dim = a["depth"], a["nheads"], a["head_dim"]
    token = g.input("token", INT64, [1, "tokens"])
    cache = [g.input(name, FLOAT, [depth, 1, nheads, "self_len", head_dim]) for name in ("k_self", "v_self")]
    cross = [g.input(name, FLOAT, [depth, 1, nheads, "memory_len", head_dim])
             for name in ("out_k_cross", "out_v_cross")]
    layers.add_weights(g, p, sorted(k for k in p if k.startswith("dec.")))

    def layer(value, i):
        return g.op("Gather", [value, g.const(i)], axis=0)

    def join(i, k_new, v_new):
        return (g.concat([layer(cache[0], i), k_new], axis=2), g.concat([layer(cache[1], i), v_new], axis=2))

    dec = layers.Decoder(g, depth, nheads, head_dim)
    x, pos = dec.embed(token, layers.scalar(g, g.dim(cache[0], 3)))
    bias = dec.alignment_bias(pos, g.dim(cross[0], 3))
    keys, values = [], []
    for i in range(depth):
        x, k, v = dec.self_attention(i, x, join)
        x = dec.cross_and_feed_forward(i, x, layer(cross[0], i), layer(cross[1], i), bias)
        keys.append(g.unsqueeze(k, [0]))
        values.append(g.unsqueeze(v, [0]))
    g.output(dec.logits(x, pos, g.dim(cross[0], 3)), "logits", FLOAT, [1, "tokens", None])
    g.output(g.concat(keys, axis=0), "out_k_self", FLOAT, [depth, 1, nheads, "new_self_len", head_dim])
    g.output(g.concat(values, axis=0), "out_v_self", FLOAT, [depth, 1, nheads, "new_self_len", head_dim])
    return g.model()


CONFIG_KEYS = ("encoder_dim", "decoder_dim", "depth", "nheads", "head_dim", "vocab_size", "bos_id",
               "eos_id", "frame_len", "total_lookahead", "d_model_frontend", "c1", "c2", "max_seq_len")


def config_text(config):
    """streaming_config.json: one flat object, integer values, keys in the engine's order."""
    return json.dumps({key: int(config[key]) for key in CONFIG_KEYS}, indent=2) + "\n"
