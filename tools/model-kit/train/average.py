#!/usr/bin/python3
"""Averages the weights of several checkpoints of one run into a checkpoint that `ship` takes:
weights a few thousand steps apart average into a model that scores better than any of them.
The step, audio and time figures are those of the last checkpoint given. With
--moving-average it averages the checkpoints' moving averages (what each of them ships)
instead of their weights.

    average.py [--moving-average] OUT.pt CHECKPOINT...
"""

import argparse

import torch


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("checkpoints", nargs="+")
    ap.add_argument("--moving-average", action="store_true", help="average the moving averages")
    args = ap.parse_args()
    states = [torch.load(path, map_location="cpu") for path in args.checkpoints]
    if any(s["config"] != states[0]["config"] for s in states):
        ap.error("the checkpoints have different model shapes")
    key = "ema" if args.moving_average else "model"
    if any(key not in s for s in states):
        ap.error(f"a checkpoint has no {'moving average' if args.moving_average else 'weights'}")
    names = states[0][key].keys()
    weights = {}
    for name in names:
        first = states[0][key][name]
        if first.is_floating_point():
            weights[name] = sum(s[key][name].float() for s in states) / len(states)
        else:
            weights[name] = states[-1][key][name]
    last = states[-1]
    torch.save({"model": weights, "config": last["config"], "step": last["step"],
                "audio_seconds": last["audio_seconds"], "train_seconds": last["train_seconds"],
                "averaged_steps": [s["step"] for s in states],
                "averaged_moving_averages": args.moving_average}, args.out)
    print(f"averaged steps {[s['step'] for s in states]} into {args.out}")


if __name__ == "__main__":
    main()
