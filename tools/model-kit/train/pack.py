#!/usr/bin/python3
"""Installs an exported, converted model as the repository's default model directory and
writes its figures (from ship's measurements) into the model card."""

import argparse
import glob
import json
import os
import shutil
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from export import shipped_weights  # noqa: E402

GRAPHS = ["frontend.ort", "encoder.ort", "adapter.ort", "cross_kv.ort", "decoder_kv.ort"]
BEGIN, END = "<!-- figures: written by ship -->", "<!-- end of figures -->"


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def data_hours(data_dir):
    seconds = 0.0
    for path in glob.glob(os.path.join(data_dir, "shard-*.npz")):
        try:
            seconds += float(np.load(path)["offsets"][-1]) / 16000
        except (OSError, ValueError, KeyError):
            pass
    return seconds / 3600


def weights_text(state):
    """Which weights of the run the shipped model holds."""
    if "averaged_steps" in state:
        what = "moving averages of the weights" if state.get("averaged_moving_averages") else "weights"
        return f"the average of the {what} at training steps {', '.join(map(str, state['averaged_steps']))}"
    if "ema" in state:
        return (f"the moving average of the weights (decay {state.get('ema_decay', 0.999)}) "
                f"at training step {state.get('step', 0)}")
    return f"training step {state.get('step', 0)}"


def figures_text(state, evaluation, peer, rtf, parity, hours, parameters):
    lines = [BEGIN, "",
             f"Shipped {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} from {weights_text(state)}: "
             f"{state.get('audio_seconds', 0) / 3600:.1f} h of audio seen, "
             f"{state.get('train_seconds', 0) / 3600:.2f} h of training, {parameters / 1e6:.2f} M parameters, "
             f"{hours:.1f} h of synthesised training audio on disk at shipping time.", ""]
    if evaluation:
        lines += [f"Over {evaluation.get('files', '?')} files (every file of the sets unless SHIP_FILES_PER_VOICE limited them).", "",
                  "| set | voice | CER |", "|---|---|---|"]
        for name, voices in evaluation["cer"].items():
            for voice, cer in voices.items():
                lines.append(f"| {name} | {'all' if voice == '*' else voice} | {cer * 100:.1f}% |")
        if peer:
            lines.append(f"| real | pocketsphinx (pocketsphinx-en-us), same files | {peer['cer']['real']['*'] * 100:.1f}% |")
        lines.append("")
    else:
        lines += ["Not measured at shipping time (SHIP_SKIP_EVAL).", ""]
    if rtf:
        lines += [f"Real-time factor, two cores (taskset -c {','.join(map(str, rtf['cpus']))}): {rtf['rtf']:.3f} "
                  f"(wall-clock over {rtf['audio_seconds']} s of audio, {rtf['files']} files, on the shared build machine).", ""]
    if parity:
        lines += [f"Engine against whole-utterance PyTorch: {parity.strip().splitlines()[-1]}", ""]
    lines += ["Commands: `tools/model-kit/train/ship` (all of the above), "
              "`tools/model-kit/train/evaluate.py --lib build/core/libquillvane.so --model models/medium-streaming-en "
              "--sets ~/.cache/quillvane/train/eval`, `evaluate.py --pocketsphinx --sets ...`, "
              "`taskset -c 0,1 tools/model-kit/train/rtf.py ...`, `bench/run`.", "", END]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("checkpoint")
    ap.add_argument("--model", required=True, help="directory with the converted graphs")
    ap.add_argument("--dest", required=True)
    ap.add_argument("--spm", required=True)
    ap.add_argument("--eval")
    ap.add_argument("--pocketsphinx")
    ap.add_argument("--rtf")
    ap.add_argument("--parity")
    ap.add_argument("--data")
    ap.add_argument("--card", required=True, help="model card template")
    args = ap.parse_args()
    state = torch.load(args.checkpoint, map_location="cpu")
    os.makedirs(args.dest, exist_ok=True)
    for name in GRAPHS + ["streaming_config.json", "tokenizer.bin"]:
        shutil.copyfile(os.path.join(args.model, name), os.path.join(args.dest, name))
    shutil.copyfile(args.spm, os.path.join(args.dest, "spm.model"))
    weights = shipped_weights(state)
    compact = {"model": {k: v.half() if v.is_floating_point() else v for k, v in weights.items()},
               "config": state["config"], "step": state.get("step", 0),
               "audio_seconds": state.get("audio_seconds", 0.0), "train_seconds": state.get("train_seconds", 0.0)}
    torch.save(compact, os.path.join(args.dest, "weights-fp16.pt"))
    parameters = sum(v.numel() for k, v in weights.items() if not k.startswith("frontend.dft")
                     and k not in ("frontend.mel", "frontend.feat_mean", "frontend.feat_scale"))
    parity = open(args.parity).read() if args.parity and os.path.exists(args.parity) else None
    figures = figures_text(state, read_json(args.eval) if args.eval else None,
                           read_json(args.pocketsphinx) if args.pocketsphinx else None,
                           read_json(args.rtf) if args.rtf else None, parity,
                           data_hours(args.data) if args.data else 0.0, parameters)
    card = open(args.card).read()
    if BEGIN in card and END in card:
        card = card[:card.index(BEGIN)] + figures + card[card.index(END) + len(END):]
    else:
        card = card.rstrip("\n") + "\n\n" + figures + "\n"
    with open(args.card, "w") as f:
        f.write(card)
    figures_json = {"step": state.get("step", 0), "eval": read_json(args.eval) if args.eval else None,
                    "pocketsphinx": read_json(args.pocketsphinx) if args.pocketsphinx else None,
                    "rtf": read_json(args.rtf) if args.rtf else None}
    if figures_json["eval"]:
        figures_json["eval"].pop("samples", None)
    with open(os.path.join(args.dest, "figures.json"), "w") as f:
        json.dump(figures_json, f, indent=1)
    print(figures)


if __name__ == "__main__":
    sys.exit(main())
