#!/usr/bin/python3
"""Parity of the engine's streaming output with whole-utterance PyTorch: each file of an
evaluation set goes through the engine's C interface (streaming, 100 ms blocks); each line
the engine returns (its audio comes with it) is decoded again by PyTorch over the whole
line at once with the engine's budget. The token texts must be the same.

    parity.py CHECKPOINT --lib build/core/libquillvane.so --model DIR --sets EVAL_DIR [--files N]
"""

import argparse
import math
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import engine  # noqa: E402
import evaluate  # noqa: E402
import export  # noqa: E402
from quillvane_kit import params  # noqa: E402


def read_pieces(tokenizer_path):
    """The token pieces of a tokenizer.bin as text, indexed by token id."""
    from quillvane_kit import vocab
    return [p.decode("utf-8", "replace") for p in vocab.read_tokenizer(tokenizer_path)]


def torch_text(net, pieces, audio, tokens_per_second):
    if len(audio) == 0:
        return ""
    budget = math.ceil(len(audio) / 16000 * tokens_per_second)
    closed = params.closed_line(np.asarray(audio, np.float32))  # as the engine feeds a finished line
    ids = net.greedy(torch.from_numpy(closed), tokens_per_second, limit=256)
    ids = ids[:budget]
    text = "".join(pieces[i] for i in ids if not (pieces[i].startswith("<") and pieces[i].endswith(">")))
    return text.replace("\u2581", " ").strip()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("checkpoint")
    ap.add_argument("--lib", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--sets", required=True)
    ap.add_argument("--files", type=int, default=12)
    args = ap.parse_args()
    net, _ = export.load(args.checkpoint)
    pieces = read_pieces(os.path.join(args.model, "tokenizer.bin"))
    tps = float(evaluate.ENGINE_OPTIONS["max_tokens_per_second"])
    eng = engine.Engine(args.lib, args.model, evaluate.ENGINE_OPTIONS)
    rows = evaluate.read_refs(args.sets)
    step = max(1, len(rows) // args.files)
    same = total = 0
    for name, voice, path, _ in rows[::step][:args.files]:
        audio, rate = evaluate.read_wav(path)
        for text, line_audio in eng.stream(audio, rate):
            expected = torch_text(net, pieces, line_audio, tps)
            total += 1
            same += text == expected
            if text != expected:
                print(f"DIFFERENT {voice} {os.path.basename(path)}\n  engine:  {text!r}\n  pytorch: {expected!r}")
    eng.close()
    print(f"parity: {same}/{total} lines identical")
    sys.exit(0 if total and same == total else 1)


if __name__ == "__main__":
    main()
