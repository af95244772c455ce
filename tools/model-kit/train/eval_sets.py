#!/usr/bin/python3
"""Builds the fixed evaluation sets (the same files for the same packages): held-out voices
of the training synthesisers, held-out synthesisers and training voices, all reading
held-out sentences, clean; and the real recorded prompts of asterisk-core-sounds-en-g722
whose transcripts are plain words. Writes OUT/SET/VOICE/NNN.wav and OUT/refs.tsv."""

import argparse
import gzip
import os
import subprocess
import sys

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402
import voices  # noqa: E402

PAD = np.zeros(int(0.4 * 16000), np.float32)
PROMPTS = "/usr/share/asterisk/sounds/en_US_f_Allison"
PROMPT_TEXTS = "/usr/share/doc/asterisk-core-sounds-en/core-sounds-en.txt.gz"


HELDOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "heldout-sentences.txt")


def heldout_sentences(path):
    """The held-out sentences (the first 600 of corpus.py's seeded shuffle, committed so that
    the evaluation sets stay the same whatever corpus a later run builds)."""
    with open(path) as f:
        return [line.strip() for line in f if line.strip()]


def write(path, audio):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    wavfile.write(path, 16000, np.clip(np.concatenate([PAD, audio, PAD]) * 32767, -32768, 32767).astype(np.int16))


def render_voices(out, plan):
    """plan: (set name, voice, sentences, seed) per voice; writes each sentence's clean
    rendering to OUT/SET/VOICE/NNN.wav and returns the refs.tsv rows."""
    rows = []
    for name, voice, texts, seed in plan:
        rendered = voices.render(voice, texts, np.random.default_rng(seed), vary=False)
        for i, (text, (audio, _)) in enumerate(zip(texts, rendered)):
            rel = f"{name}/{voice.replace(':', '-')}/{i:03d}.wav"
            write(os.path.join(out, rel), audio / (np.abs(audio).max() + 1e-9) * 0.5)
            rows.append((name, voice, rel, text))
    return rows


def write_refs(out, rows):
    with open(os.path.join(out, "refs.tsv"), "w") as f:
        f.write("".join("\t".join(row) + "\n" for row in rows))


def synthetic(out, sentences, per_voice):
    plan = [("heldout_voices", v) for v in voices.HELDOUT_VOICES] + \
           [("heldout_synth", v) for v in voices.HELDOUT_SYNTHESISERS] + \
           [("train_voices", v) for v in voices.TRAIN_CHECK_VOICES]
    return render_voices(out, [(name, voice, sentences[n * per_voice:(n + 1) * per_voice], n)
                               for n, (name, voice) in enumerate(plan)])


def real(out):
    rows = []
    if not os.path.exists(PROMPT_TEXTS):
        # Without the texts the real set would silently be empty: say what is missing.
        raise SystemExit(f"eval_sets: {PROMPT_TEXTS} is missing (package asterisk-core-sounds-en; "
                         "run tools/model-kit/train/setup)")
    for line in gzip.open(PROMPT_TEXTS, "rt", encoding="utf-8", errors="ignore"):
        if ":" not in line or line.startswith(";"):
            continue
        name, text = line.split(":", 1)
        text = corpus.normalise(text.strip().replace("...", " ")) if "[" not in text else None
        src = os.path.join(PROMPTS, name.strip() + ".g722")
        if not text or not os.path.exists(src):
            continue
        raw = subprocess.run(["ffmpeg", "-v", "quiet", "-i", src, "-f", "s16le", "-ar", "16000", "-ac", "1", "-"],
                             check=True, capture_output=True).stdout
        audio = np.frombuffer(raw, "<i2").astype(np.float32) / 32768.0
        rel = f"real/asterisk-allison/{name.strip()}.wav"
        write(os.path.join(out, rel), audio)
        rows.append(("real", "asterisk:allison", rel, text))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--sentences", default=HELDOUT)
    ap.add_argument("--out", required=True)
    ap.add_argument("--per-voice", type=int, default=30)
    args = ap.parse_args()
    rows = synthetic(args.out, heldout_sentences(args.sentences), args.per_voice) + real(args.out)
    write_refs(args.out, rows)
    print(f"{len(rows)} files in {args.out}")


if __name__ == "__main__":
    main()
