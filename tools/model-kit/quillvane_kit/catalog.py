"""Every model directory the kit writes: the working models and the defective variants.

A directory holds the engine's files (tokenizer.bin and the graphs; streaming_config.json for
the streaming kind) and "model-kit.json", which names the entry and the seed so that the numpy
reference can rebuild the same weights. Graphs are written as ONNX; the converter turns each
into the ".ort" file the engine loads.
"""

import dataclasses
import json

from . import KIT_VERSION, nonstreaming, params, streaming, vocab
from .graph import rename_value

MANIFEST = "model-kit.json"


@dataclasses.dataclass(frozen=True)
class Entry:
    name: str
    family: str                 # key of params.NONSTREAMING or params.STREAMING
    streaming: bool
    mask: bool = False          # non-streaming: encoder and decoder take the attention mask
    eos_mode: str = params.EOS_RAMP
    defect: str = ""            # what is wrong with it, empty for a working model
    build: dict = dataclasses.field(default_factory=dict, hash=False, compare=False)

    @property
    def architecture(self):
        table = params.STREAMING if self.streaming else params.NONSTREAMING
        return table[self.family]["arch"]


def _entries():
    out = [Entry("tiny", "tiny", False), Entry("tiny-mask", "tiny", False, mask=True),
           Entry("base", "base", False), Entry("base-mask", "base", False, mask=True)]
    out += [Entry(family, family, True) for family in params.STREAMING]
    tiny = dict(family="tiny", streaming=False)
    out += [
        Entry("tiny-never-ends", eos_mode=params.EOS_NEVER, defect="the decoder never emits the end token", **tiny),
        Entry("tiny-ends-at-once", eos_mode=params.EOS_IMMEDIATE, defect="the decoder emits the end token first",
              **tiny),
        Entry("tiny-bad-input-count", defect="the decoder needs two extra inputs (4 * layers + 5 in all)",
              build=dict(decoder_extra_inputs=2), **tiny),
        Entry("tiny-mask-encoder-only", defect="the encoder takes the mask, the decoder has no encoder_attention_mask",
              build=dict(encoder_mask=True, decoder_mask=False), **tiny),
        Entry("tiny-mask-decoder-only", defect="the decoder takes encoder_attention_mask, the encoder has no mask",
              build=dict(encoder_mask=False, decoder_mask=True), **tiny),
        Entry("tiny-bad-cache-names", defect="the decoder's past_key_values.0.decoder.key is named "
              "past_key_values.0.self.key", build=dict(rename=("past_key_values.0.decoder.key",
                                                               "past_key_values.0.self.key")), **tiny),
        Entry("tiny-encoder-three-inputs", mask=True, defect="the encoder needs a third input after the mask",
              build=dict(encoder_extra_inputs=1), **tiny),
    ]
    medium = dict(family="medium-streaming", streaming=True)
    out += [
        Entry("streaming-never-ends", eos_mode=params.EOS_NEVER, defect="the decoder never emits the end token",
              **medium),
        Entry("streaming-ends-at-once", eos_mode=params.EOS_IMMEDIATE, defect="the decoder emits the end token first",
              **medium),
        Entry("streaming-cross-kv-4d", defect="cross_kv returns four-dimensional keys and values",
              build=dict(cross_kv_5d=False), **medium),
        Entry("streaming-encoder-misaligned", defect="the encoder returns total_lookahead + 1 frames fewer "
              "than its window", build=dict(encoder_drop=True), **medium),
        Entry("streaming-frontend-extra-input", defect="the frontend needs a seventh input, chunk_index",
              build=dict(frontend_extra_input=True), **medium),
        Entry("streaming-adapter-one-input", defect="the adapter has no pos_offset input",
              build=dict(adapter_position=False), **medium),
        Entry("streaming-decoder-wrong-names", defect="the decoder names its cross inputs k_cross and v_cross",
              build=dict(decoder_renames=(("out_k_cross", "k_cross"), ("out_v_cross", "v_cross"))), **medium),
        Entry("streaming-bad-config", defect='streaming_config.json writes "depth" : 2 (a blank before the '
              'colon), so depth reads as 0', build=dict(bad_config=True), **medium),
    ]
    return out


ENTRIES = _entries()
DEFAULT_STREAMING = "medium-streaming"


def entry(name):
    for e in ENTRIES:
        if e.name == name:
            return e
    raise KeyError(f"unknown model directory kind '{name}'")


def manifest_text(e, seed):
    data = dict(kit_version=KIT_VERSION, kind=e.name, seed=int(seed), architecture=e.architecture,
                family=e.family, defect=e.defect)
    return json.dumps(data, indent=2, sort_keys=True) + "\n"


def nonstreaming_graphs(e, seed):
    """{file stem: ModelProto} of a non-streaming entry."""
    p = params.nonstreaming_params(seed, e.family, e.eos_mode)
    c = params.nonstreaming_config(e.family)
    b = e.build
    encoder = nonstreaming.build_encoder(p, c, b.get("encoder_mask", e.mask), b.get("encoder_extra_inputs", 0))
    decoder = nonstreaming.build_decoder(p, c, b.get("decoder_mask", e.mask), b.get("decoder_extra_inputs", 0))
    if "rename" in b:
        rename_value(decoder, *b["rename"])
    return {"encoder_model": encoder, "decoder_model_merged": decoder}


def streaming_graphs(e, seed):
    p = params.streaming_params(seed, e.family, e.eos_mode)
    a = params.STREAMING[e.family]
    b = e.build
    drop = a["depth"] * a["right"] + 1 if b.get("encoder_drop") else 0
    decoder = streaming.build_decoder(p, a)
    for old, new in b.get("decoder_renames", ()):
        rename_value(decoder, old, new)
    return {"frontend": streaming.build_frontend(p, a, b.get("frontend_extra_input", False)),
            "encoder": streaming.build_encoder(p, a, drop),
            "adapter": streaming.build_adapter(p, a, b.get("adapter_position", True)),
            "cross_kv": streaming.build_cross_kv(p, a, b.get("cross_kv_5d", True)),
            "decoder_kv": decoder}


def text_files(e, seed):
    """{file name: bytes} of the files that are not graphs."""
    files = {"tokenizer.bin": vocab.tokenizer_bytes(vocab.tokens()),
             MANIFEST: manifest_text(e, seed).encode("utf-8")}
    if e.streaming:
        text = streaming.config_text(params.streaming_config(e.family))
        if e.build.get("bad_config"):
            text = text.replace('"depth":', '"depth" :')
        files["streaming_config.json"] = text.encode("utf-8")
    return files


def graphs(e, seed):
    return streaming_graphs(e, seed) if e.streaming else nonstreaming_graphs(e, seed)
