"""Encoder and merged decoder of the non-streaming architectures (tiny, base).

Encoder: audio [1, N] (and optionally an int64 attention mask [1, N]) -> zero-padded to whole
20 ms frames -> log power spectrum -> linear + position code -> one self-attention layer and a
feed-forward layer -> "last_hidden_state" [1, T, hidden], T = ceil(N / 320).

Merged decoder: "use_cache_branch" false means the cache inputs are placeholders: the self
keys/values are only the new token's and the cross keys/values are projected from
"encoder_hidden_states"; true means the cached self keys/values are extended by the new token
and the cached cross keys/values are passed through. Cross keys/values are projected from the
encoder's states minus their mean frame, so what all frames share does not steer the tokens.
"""

import numpy as np

from . import layers, params
from .graph import BOOL, FLOAT, INT64, Graph

DECODER_PARTS = ("decoder", "encoder")
CACHE_KINDS = ("key", "value")


def cache_names(num_layers, prefix):
    return [f"{prefix}{i}.{part}.{kind}" for i in range(num_layers)
            for part in DECODER_PARTS for kind in CACHE_KINDS]


def _frame_mask_bias(g, mask, hop):
    """int64 [1, N] sample mask -> [T] attention bias over the 20 ms frames (first sample of each)."""
    frame_mask = g.slice(g.squeeze(mask, [0]), [0], [np.iinfo(np.int64).max], [0], [hop])
    valid = g.op("Greater", [frame_mask, g.const(0)])
    return g.op("Where", [valid, g.const(0.0, np.float32), g.const(params.MASKED, np.float32)])


def build_encoder(p, c, with_mask, extra_inputs=0):
    """`extra_inputs` > 0 adds required inputs the engine does not know (a defect)."""
    g = Graph("quillvane_encoder")
    audio = g.input("input_values", FLOAT, [1, "num_samples"])
    mask = g.input("attention_mask", INT64, [1, "num_samples"]) if with_mask else None
    extras = [g.input(f"extra_input_{n}", FLOAT, [1]) for n in range(extra_inputs)]
    layers.add_weights(g, p, sorted(k for k in p if k.startswith("enc.")))
    hop = c["hop"]
    x = layers.depend_on(g, g.squeeze(audio, [0]), extras, np.float32)
    if with_mask:
        x = g.mul(x, g.cast(g.squeeze(mask, [0]), FLOAT))
    pad = g.op("Mod", [g.sub(g.const([hop]), g.op("Mod", [g.dim(x, 0), g.const([hop])])), g.const([hop])])
    x = g.op("Pad", [x, g.concat([g.const([0]), pad], axis=0)])
    frames = g.reshape(x, [-1, hop])
    count = g.dim(frames, 0)
    pos = g.op("Range", [g.const(0), layers.scalar(g, count), g.const(1)])
    h = g.add(g.linear(layers.log_spectrum(g, "enc.", frames), "enc.in_w", "enc.in_b"),
              layers.positions(g, pos, "enc."))
    h = g.unsqueeze(h, [0])
    bias = _frame_mask_bias(g, mask, hop) if with_mask else None
    width, nheads = c["enc_width"], c["enc_heads"]
    a = layers.norm(g, "enc.ln1", h)
    q, k, v = (layers.split_heads(g, g.matmul(a, f"enc.{w}_w"), nheads, width // nheads) for w in "qkv")
    att = layers.merge_heads(g, layers.attend(g, q, k, v, width // nheads, bias), width)
    h = g.add(h, g.matmul(att, "enc.o_w"))
    h = g.add(h, layers.feed_forward(g, "enc.", layers.norm(g, "enc.ln2", h)))
    out = g.linear(layers.norm(g, "enc.ln_out", h), "enc.out_w", "enc.out_b")
    g.output(out, "last_hidden_state", FLOAT, [1, "encoder_sequence_length", c["hidden"]])
    return g.model()


def _branch_outputs(branch, values, names):
    for value, name in zip(values, names):
        branch.output(value, name, FLOAT)
    return branch.proto()


def _cross_cache(g, p, c, hidden, use_cache):
    """One If node: cached cross keys/values, or projected from the encoder's states."""
    nheads, head_dim = c["heads"], c["head_dim"]
    names = cache_names(c["layers"], "past_key_values.")
    cached = g.subgraph("cross_from_cache")
    past = [cached.op("Identity", [n]) for n in names if ".encoder." in n]
    computed = g.subgraph("cross_from_encoder")
    z = computed.matmul(layers.center_frames(computed, hidden), "dec.enc_down_w")
    fresh = []
    for i in range(c["layers"]):
        for w in ("ck_w", "cv_w"):
            fresh.append(layers.split_heads(computed, computed.matmul(z, f"dec.layer{i}.{w}"), nheads, head_dim))
    out_names = [f"cross_{n}" for n in range(2 * c["layers"])]
    outs = g.op("If", [use_cache], outputs=len(out_names),
                then_branch=_branch_outputs(cached, past, [o + "_cached" for o in out_names]),
                else_branch=_branch_outputs(computed, fresh, [o + "_fresh" for o in out_names]))
    return [(outs[2 * i], outs[2 * i + 1]) for i in range(c["layers"])]


def _self_join(g, use_cache):
    """join_cache for the merged decoder: extend the cache only on the cache branch."""
    def join(i, k_new, v_new):
        extended = g.subgraph(f"self_cache_{i}")
        k_ext = extended.concat([f"past_key_values.{i}.decoder.key", k_new], axis=2)
        v_ext = extended.concat([f"past_key_values.{i}.decoder.value", v_new], axis=2)
        first = g.subgraph(f"self_first_{i}")
        k_first, v_first = first.op("Identity", [k_new]), first.op("Identity", [v_new])
        return g.op("If", [use_cache], outputs=2,
                    then_branch=_branch_outputs(extended, [k_ext, v_ext], [f"k_ext_{i}", f"v_ext_{i}"]),
                    else_branch=_branch_outputs(first, [k_first, v_first], [f"k_first_{i}", f"v_first_{i}"]))
    return join


def build_decoder(p, c, with_mask, extra_inputs=0):
    """The merged decoder; `extra_inputs` > 0 adds required inputs the engine does not know."""
    g = Graph("quillvane_decoder")
    nheads, head_dim, hidden = c["heads"], c["head_dim"], c["hidden"]
    ids = g.input("input_ids", INT64, [1, "decoder_sequence_length"])
    mask = g.input("encoder_attention_mask", INT64, [1, "num_samples"]) if with_mask else None
    states = g.input("encoder_hidden_states", FLOAT, [1, "encoder_sequence_length", hidden])
    for name in cache_names(c["layers"], "past_key_values."):
        length = "past_decoder_sequence_length" if ".decoder." in name else "encoder_sequence_length_out"
        g.input(name, FLOAT, [1, nheads, length, head_dim])
    use_cache = g.input("use_cache_branch", BOOL, [1])
    extras = [g.input(f"extra_input_{n}", INT64, [1]) for n in range(extra_inputs)]
    ids = layers.depend_on(g, ids, extras, np.int64)
    layers.add_weights(g, p, sorted(k for k in p if k.startswith("dec.")))

    past_len = g.dim("past_key_values.0.decoder.key", 2)
    first_pos = layers.scalar(g, g.mul(g.cast(use_cache, INT64), past_len))
    dec = layers.Decoder(g, c["layers"], nheads, head_dim)
    x, pos = dec.embed(ids, first_pos)
    cross = _cross_cache(g, p, c, states, use_cache)
    bias = dec.alignment_bias(pos, g.dim(states, 1))
    if with_mask:
        bias = g.add(bias, _frame_mask_bias(g, mask, c["hop"]))
    join = _self_join(g, use_cache)
    presents = []
    for i in range(c["layers"]):
        x, k, v = dec.self_attention(i, x, join)
        x = dec.cross_and_feed_forward(i, x, cross[i][0], cross[i][1], bias)
        presents.append((i, "decoder", k, v))
        presents.append((i, "encoder", cross[i][0], cross[i][1]))
    g.output(dec.logits(x, pos, g.dim(states, 1)), "logits", FLOAT, [1, "decoder_sequence_length", None])
    for i, part, k, v in presents:
        length = "present_decoder_sequence_length" if part == "decoder" else "encoder_sequence_length_out"
        g.output(k, f"present.{i}.{part}.key", FLOAT, [1, nheads, length, head_dim])
        g.output(v, f"present.{i}.{part}.value", FLOAT, [1, nheads, length, head_dim])
    return g.model()

