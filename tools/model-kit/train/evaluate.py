#!/usr/bin/python3
"""Character error rates through the engine's C interface (streaming, 100 ms blocks, default
options apart from those given), per voice and per set, and the real-time factor; optionally
pocketsphinx instead, on the real set unless --only names others. Needs numpy and the built
libquillvane.so, not torch.

    evaluate.py --lib build/core/libquillvane.so --model DIR --sets EVAL_DIR [--json OUT]
    evaluate.py --pocketsphinx --sets EVAL_DIR [--only heldout_voices ...] [--jobs N]
"""

import argparse
import collections
import concurrent.futures
import json
import multiprocessing
import os
import re
import subprocess
import sys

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


def transcribe_files(job):
    """One engine per process: the transcripts of a list of files."""
    lib, model, options, paths = job
    import engine
    eng = engine.Engine(lib, model, options)
    hyps = []
    for path in paths:
        audio, rate = read_wav(path)
        hyps.append(" ".join(text for text, _ in eng.stream(audio, rate) if text))
    eng.close()
    return hyps


def run_engine(args, rows):
    options = dict(ENGINE_OPTIONS, **dict(o.split("=", 1) for o in args.option))
    paths = [path for _, _, path, _ in rows]
    jobs = [(args.lib, args.model, options, paths[k::args.jobs]) for k in range(args.jobs)]
    with multiprocessing.Pool(args.jobs) as pool:
        parts = pool.map(transcribe_files, jobs)
    hyps = [None] * len(rows)
    for k, part in enumerate(parts):
        hyps[k::args.jobs] = part
    samples = [{"set": name, "voice": voice, "file": os.path.basename(path), "ref": ref, "hyp": hyp}
               for (name, voice, path, ref), hyp in zip(rows, hyps)]
    return hyps, samples


def limit_per_voice(rows, limit):
    if not limit:
        return rows
    seen = collections.Counter()
    kept = []
    for row in rows:
        seen[row[1]] += 1
        if seen[row[1]] <= limit:
            kept.append(row)
    return kept


def run_pocketsphinx(rows, jobs=1):
    def transcribe(path):
        out = subprocess.run(["pocketsphinx_continuous", "-infile", path, "-logfn", "/dev/null"],
                             capture_output=True, text=True).stdout
        return " ".join(line.strip() for line in out.splitlines() if line.strip())
    with concurrent.futures.ThreadPoolExecutor(max(1, jobs)) as pool:
        return list(pool.map(transcribe, [path for _, _, path, _ in rows]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--lib")
    ap.add_argument("--model")
    ap.add_argument("--sets", required=True)
    ap.add_argument("--only", nargs="*", help="set names to evaluate (default: all)")
    ap.add_argument("--option", action="append", default=[], help="engine option KEY=VALUE")
    ap.add_argument("--pocketsphinx", action="store_true",
                    help="score pocketsphinx instead (on the real set unless --only names others)")
    ap.add_argument("--json", help="write the figures and sample transcripts here")
    ap.add_argument("--jobs", type=int, default=2, help="engine processes (pocketsphinx: files at a time)")
    ap.add_argument("--limit", type=int, default=0, help="files per voice (default: all)")
    args = ap.parse_args()
    if args.pocketsphinx:
        rows = read_refs(args.sets, args.only or ["real"])
        result = {"cer": score(rows, run_pocketsphinx(rows, args.jobs))}
    else:
        rows = limit_per_voice(read_refs(args.sets, args.only), args.limit)
        hyps, samples = run_engine(args, rows)
        result = {"cer": score(rows, hyps), "files": len(rows), "samples": samples}
    text = json.dumps(result, indent=1)
    if args.json:
        with open(args.json, "w") as f:
            f.write(text + "\n")
    print(json.dumps({k: v for k, v in result.items() if k != "samples"}, indent=1))


if __name__ == "__main__":
    main()
