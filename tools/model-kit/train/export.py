#!/usr/bin/python3
"""Exports a checkpoint as the five streaming graphs (opset 17) with the names and shapes the
engine loads, plus streaming_config.json and tokenizer.bin. Converting to .ort is `ship`'s
job (quillvane-ort-convert)."""

import argparse
import os
import shutil
import sys

import torch
from torch import nn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import model as model_lib  # noqa: E402
from quillvane_kit import streaming as kit_streaming  # noqa: E402

OPSET = 17


class FrontendGraph(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, audio_chunk, sample_buffer, sample_len, conv1_buffer, conv2_buffer, frame_count):
        return self.net.frontend.step(audio_chunk, sample_buffer, sample_len, conv1_buffer, conv2_buffer,
                                      frame_count)


class EncoderGraph(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, features):
        return self.net.encoder(features)


class AdapterGraph(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, encoded, pos_offset):
        return self.net.adapter(encoded, pos_offset)


class CrossKVGraph(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, memory):
        return self.net.cross_kv(memory)


class DecoderGraph(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, token, k_self, v_self, out_k_cross, out_v_cross):
        return self.net.decoder(token, k_self, v_self, out_k_cross, out_v_cross, torch.zeros(()))


def shipped_weights(state):
    """The weights a checkpoint ships: the trainer's moving average when it kept one."""
    return state.get("ema") or state["model"]


def load(path):
    state = torch.load(path, map_location="cpu")
    config = model_lib.Config(**state["config"])
    net = model_lib.Recogniser(config)
    net.load_state_dict({k: v.float() for k, v in shipped_weights(state).items()})
    net.eval()
    return net, state


def export_graphs(net, out):
    c = net.c
    os.makedirs(out, exist_ok=True)
    h = c.head_dim

    def run(module, args, name, inputs, outputs, axes):
        torch.onnx.export(module, args, os.path.join(out, name + ".onnx"), opset_version=OPSET,
                          input_names=inputs, output_names=outputs, dynamic_axes=axes,
                          do_constant_folding=True)

    run(FrontendGraph(net),
        (torch.zeros(1, 1280), torch.zeros(1, model_lib.CARRY), torch.zeros(1, dtype=torch.long),
         torch.zeros(1, c.n_mels, model_lib.HISTORY), torch.zeros(1, c.c1, model_lib.HISTORY),
         torch.zeros(1, dtype=torch.long)),
        "frontend", ["audio_chunk", "sample_buffer", "sample_len", "conv1_buffer", "conv2_buffer", "frame_count"],
        ["features", "sample_buffer_out", "sample_len_out", "conv1_buffer_out", "conv2_buffer_out",
         "frame_count_out"],
        {"audio_chunk": {1: "chunk_samples"}, "features": {1: "frames"}})
    run(EncoderGraph(net), (torch.zeros(1, 40, c.encoder_dim),), "encoder", ["features"], ["encoded"],
        {"features": {1: "window"}, "encoded": {1: "window"}})
    run(AdapterGraph(net), (torch.zeros(1, 7, c.encoder_dim), torch.zeros(1, dtype=torch.long)), "adapter",
        ["encoded", "pos_offset"], ["memory"], {"encoded": {1: "frames"}, "memory": {1: "frames"}})
    run(CrossKVGraph(net), (torch.zeros(1, 30, c.decoder_dim),), "cross_kv", ["memory"], ["k_cross", "v_cross"],
        {"memory": {1: "memory_len"}, "k_cross": {3: "memory_len"}, "v_cross": {3: "memory_len"}})
    cache = torch.zeros(c.depth, 1, c.nheads, 3, h)
    cross = torch.zeros(c.depth, 1, c.nheads, 30, h)
    run(DecoderGraph(net), (torch.ones(1, 2, dtype=torch.long), cache, cache, cross, cross), "decoder_kv",
        ["token", "k_self", "v_self", "out_k_cross", "out_v_cross"], ["logits", "out_k_self", "out_v_self"],
        {"token": {1: "tokens"}, "k_self": {3: "self_len"}, "v_self": {3: "self_len"},
         "out_k_cross": {3: "memory_len"}, "out_v_cross": {3: "memory_len"}, "logits": {1: "tokens"},
         "out_k_self": {3: "new_self_len"}, "out_v_self": {3: "new_self_len"}})
    with open(os.path.join(out, "streaming_config.json"), "w") as f:
        f.write(kit_streaming.config_text(c.streaming_config()))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("checkpoint")
    ap.add_argument("--out", required=True, help="directory for the .onnx graphs and streaming_config.json")
    ap.add_argument("--tokenizer", required=True, help="tokenizer.bin to copy beside them")
    args = ap.parse_args()
    net, _ = load(args.checkpoint)
    with torch.no_grad():
        export_graphs(net, args.out)
    shutil.copyfile(args.tokenizer, os.path.join(args.out, "tokenizer.bin"))


if __name__ == "__main__":
    main()
