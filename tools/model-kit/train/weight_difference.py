#!/usr/bin/python3
"""Prints how far apart two checkpoints' weights are: the largest absolute difference of the
raw weights and of their moving average, and whether they are bit for bit the same.

    weight_difference.py CHECKPOINT_A CHECKPOINT_B
"""

import sys

import torch


def largest_difference(a, b):
    if a.keys() != b.keys():
        raise SystemExit("the checkpoints hold different weights")
    return max((a[k].float() - b[k].float()).abs().max().item() for k in a if a[k].numel())


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__.strip())
    a, b = (torch.load(p, map_location="cpu") for p in sys.argv[1:])
    print(f"steps: {a.get('step')} and {b.get('step')}")
    for weights in ("model", "ema"):
        if weights in a and weights in b:
            difference = largest_difference(a[weights], b[weights])
            print(f"{weights}: largest difference {difference:.3g}, "
                  f"{'bit for bit the same' if difference == 0 else 'different'}")


if __name__ == "__main__":
    main()
