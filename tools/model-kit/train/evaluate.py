#!/usr/bin/python3
"""Character error rates through the engine's C interface (streaming, 100 ms blocks, default
options apart from those given), per voice and per set, and the real-time factor; optionally
pocketsphinx on the real set. Needs numpy and the built libquillvane.so, not torch.

    evaluate.py --lib build/core/libquillvane.so --model DIR --sets EVAL_DIR [--json OUT]
    evaluate.py --pocketsphinx --sets EVAL_DIR
"""

import argparse
import collections
import json
import os
import re
import subprocess
import sys
import time

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

ENGINE_OPTIONS = {"max_tokens_per_second": "10"}


def normalise(text):
    text = text.lower().replace("\u2019", "'")
    text = re.sub(r"[^a-z' ]+", " ", text)
    return " ".join(w.strip("'") for w in text.split() if w.strip("'"))


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            cur = min(row[j] + 1, row[j - 1] + 1, prev + (ca != cb))
            prev, row[j] = row[j], cur
    return row[-1]


def read_refs(sets_dir, only=None):
    rows = []
    with open(os.path.join(sets_dir, "refs.tsv")) as f:
        for line in f:
            name, voice, rel, text = line.rstrip("\n").split("\t")
            if only is None or name in only:
                rows.append((name, voice, os.path.join(sets_dir, rel), text))
    return rows


def read_wav(path):
    rate, data = wavfile.read(path)
    return data.astype(np.float32) / 32768.0, rate


def score(rows, hypotheses):
    """{set: {voice: cer}, set: cer} over the characters of normalised texts."""
    errors = collections.defaultdict(lambda: [0, 0])
    for (name, voice, _, ref), hyp in zip(rows, hypotheses):
        r, h = normalise(ref), normalise(hyp)
        for key in ((name, voice), (name, "*")):
            errors[key][0] += edit_distance(r, h)
            errors[key][1] += len(r)
    out = collections.defaultdict(dict)
    for (name, voice), (e, n) in sorted(errors.items()):
        out[name][voice] = round(e / max(n, 1), 4)
    return dict(out)


def run_engine(args, rows):
    import engine
    eng = engine.Engine(args.lib, args.model, dict(ENGINE_OPTIONS, **dict(o.split("=", 1) for o in args.option)))
    hyps, audio_seconds, busy = [], 0.0, 0.0
    samples = []
    for name, voice, path, ref in rows:
        audio, rate = read_wav(path)
        start = time.process_time()
        lines = eng.stream(audio, rate)
        busy += time.process_time() - start
        audio_seconds += len(audio) / rate
        hyp = " ".join(text for text, _ in lines if text)
        hyps.append(hyp)
        if len(samples) < 400:
            samples.append({"set": name, "voice": voice, "file": os.path.basename(path), "ref": ref, "hyp": hyp})
    eng.close()
    return hyps, busy / max(audio_seconds, 1e-9), samples


def run_pocketsphinx(rows):
    hyps = []
    for _, _, path, _ in rows:
        out = subprocess.run(["pocketsphinx_continuous", "-infile", path, "-logfn", "/dev/null"],
                             capture_output=True, text=True).stdout
        hyps.append(" ".join(line.strip() for line in out.splitlines() if line.strip()))
    return hyps


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--lib")
    ap.add_argument("--model")
    ap.add_argument("--sets", required=True)
    ap.add_argument("--only", nargs="*", help="set names to evaluate (default: all)")
    ap.add_argument("--option", action="append", default=[], help="engine option KEY=VALUE")
    ap.add_argument("--pocketsphinx", action="store_true", help="score pocketsphinx on the real set instead")
    ap.add_argument("--json", help="write the figures and sample transcripts here")
    args = ap.parse_args()
    if args.pocketsphinx:
        rows = read_refs(args.sets, ["real"])
        result = {"cer": score(rows, run_pocketsphinx(rows))}
    else:
        rows = read_refs(args.sets, args.only)
        hyps, rtf, samples = run_engine(args, rows)
        result = {"cer": score(rows, hyps), "cpu_seconds_per_audio_second": round(rtf, 4), "samples": samples}
    text = json.dumps(result, indent=1)
    if args.json:
        with open(args.json, "w") as f:
            f.write(text + "\n")
    print(json.dumps({k: v for k, v in result.items() if k != "samples"}, indent=1))


if __name__ == "__main__":
    main()
