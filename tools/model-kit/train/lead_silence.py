#!/usr/bin/python3
"""How the silence before the speech moves one voice's error rate: each file of the voice in an
evaluation set is cut so that a fixed length of what comes before its first loud frame (10 ms,
above 3% of the file's loudest) is left, and PyTorch decodes the rest whole, as the engine
decodes a finished line. Prints the character error rate for each length.

    lead_silence.py VOICE [--checkpoint CKPT] [--sets EVAL_DIR] [--ms 30 100 230 400 610]
"""

import argparse
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import evaluate  # noqa: E402
import export  # noqa: E402
import parity  # noqa: E402

MODEL = os.path.join(HERE, "..", "..", "..", "models", "medium-streaming-en")


def speech_onset(audio, frame=160, share=0.03):
    frames = audio[:len(audio) // frame * frame].reshape(-1, frame)
    loudness = np.sqrt((frames ** 2).mean(axis=1))
    return int(np.argmax(loudness > share * loudness.max())) * frame


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("voice", help="a voice of the sets, for example festival:ked")
    ap.add_argument("--checkpoint", default=os.path.join(MODEL, "weights-fp16.pt"))
    ap.add_argument("--tokenizer", default=os.path.join(MODEL, "tokenizer.bin"))
    ap.add_argument("--sets", default=os.path.expanduser("~/.cache/quillvane/train/eval"))
    ap.add_argument("--ms", type=int, nargs="+", default=[30, 100, 230, 400, 610])
    args = ap.parse_args()
    torch.set_num_threads(2)
    net, _ = export.load(args.checkpoint)
    pieces = parity.read_pieces(args.tokenizer)
    tokens_per_second = float(evaluate.ENGINE_OPTIONS["max_tokens_per_second"])
    edits, chars = dict.fromkeys(args.ms, 0), 0
    for _, voice, path, ref in evaluate.read_refs(args.sets):
        if voice != args.voice:
            continue
        audio, _ = evaluate.read_wav(path)
        onset, ref = speech_onset(audio), evaluate.normalise(ref)
        chars += len(ref)
        for ms in args.ms:
            text = parity.torch_text(net, pieces, audio[max(0, onset - ms * 16):],
                                     tokens_per_second)
            edits[ms] += evaluate.edit_distance(ref, evaluate.normalise(text))
    if not chars:
        sys.exit(f"lead_silence: no files of {args.voice} in {args.sets}")
    print(args.voice, " ".join(f"{ms} ms: {100 * e / chars:.1f}%" for ms, e in edits.items()))


if __name__ == "__main__":
    main()
