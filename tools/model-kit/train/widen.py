#!/usr/bin/python3
"""Widens the feed-forward layers of a checkpoint's model and its moving average without
changing what they compute: each new hidden unit gets random input weights and zero output
weights, so it starts silent and training puts it to use. The result has no optimiser state
and starts a run through train.py --init, which keeps its shape.

    widen.py IN.pt OUT.pt [--enc-ff N] [--dec-ff N] [--seed N]
"""

import argparse
import math

import torch


def widen_layer(weights, prefix, width, generator):
    """Grows `prefix`.ff1 (rows) and `prefix`.ff2 (columns) to `width` hidden units, in every
    weight set given, with the same new input weights in each."""
    old = weights[0][prefix + ".ff1.weight"]
    extra, inputs = width - old.shape[0], old.shape[1]
    if extra < 0:
        raise ValueError(f"{prefix}: {old.shape[0]} hidden units, cannot narrow to {width}")
    bound = 1 / math.sqrt(inputs)     # nn.Linear's own initialisation
    rows = (torch.rand(extra, inputs, generator=generator) * 2 - 1) * bound
    for w in weights:
        w[prefix + ".ff1.weight"] = torch.cat([w[prefix + ".ff1.weight"].float(), rows])
        w[prefix + ".ff1.bias"] = torch.cat([w[prefix + ".ff1.bias"].float(), torch.zeros(extra)])
        out = w[prefix + ".ff2.weight"].float()
        w[prefix + ".ff2.weight"] = torch.cat([out, torch.zeros(out.shape[0], extra)], dim=1)


def widen(state, enc_ff=None, dec_ff=None, seed=0):
    config = dict(state["config"])
    weights = [dict(state["model"])] + ([dict(state["ema"])] if "ema" in state else [])
    generator = torch.Generator().manual_seed(seed)
    for kind, width, count in (("encoder", enc_ff, config["enc_layers"]), ("decoder", dec_ff, config["depth"])):
        if width is None:
            continue
        for i in range(count):
            widen_layer(weights, f"{kind}.layers.{i}", width, generator)
        config["enc_ff" if kind == "encoder" else "dec_ff"] = width
    out = {k: state[k] for k in ("step", "audio_seconds", "train_seconds", "ema_decay") if k in state}
    out.update(model=weights[0], config=config)
    if len(weights) > 1:
        out["ema"] = weights[1]
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("source")
    ap.add_argument("out")
    ap.add_argument("--enc-ff", type=int)
    ap.add_argument("--dec-ff", type=int)
    ap.add_argument("--seed", type=int, default=0)
    args = ap.parse_args()
    state = torch.load(args.source, map_location="cpu")
    torch.save(widen(state, args.enc_ff, args.dec_ff, args.seed), args.out)
    print(f"{args.source} -> {args.out}: encoder feed-forward {args.enc_ff or state['config']['enc_ff']}, "
          f"decoder feed-forward {args.dec_ff or state['config']['dec_ff']}")


if __name__ == "__main__":
    main()
