#!/usr/bin/python3
"""Real-time factor of the engine with a model: wall-clock seconds spent in the C interface
per second of audio, streaming a fixed list of evaluation files in 100 ms blocks (default
options, max_tokens_per_second 10). Run it under `taskset -c 0,1` for the two-core figure."""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine  # noqa: E402
import evaluate  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--lib", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--sets", required=True)
    ap.add_argument("--files", type=int, default=40)
    ap.add_argument("--json")
    args = ap.parse_args()
    rows = evaluate.read_refs(args.sets, ["heldout_voices", "real"])
    rows = rows[:: max(1, len(rows) // args.files)][:args.files]
    eng = engine.Engine(args.lib, args.model, evaluate.ENGINE_OPTIONS)
    audio_seconds = wall = 0.0
    for _, _, path, _ in rows:
        audio, rate = evaluate.read_wav(path)
        start = time.perf_counter()
        eng.stream(audio, rate)
        wall += time.perf_counter() - start
        audio_seconds += len(audio) / rate + 1.5   # with the silence engine.stream appends
    eng.close()
    result = {"rtf": round(wall / audio_seconds, 4), "audio_seconds": round(audio_seconds, 1), "files": len(rows),
              "cpus": sorted(os.sched_getaffinity(0))}
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
