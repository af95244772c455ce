#!/usr/bin/python3
"""What keep-runs needs to know of a training state (a trainer's last.pt):
    run_state.py step FILE          its step
    run_state.py fingerprint FILE   a SHA-256 over everything a resumed run computes from: the
                                    weights, their moving average, the optimiser's state, the
                                    step, the audio seen and the data streams' positions; not the
                                    wall-clock time, which differs between two runs that are
                                    otherwise the same bit for bit.
"""

import hashlib
import sys

import torch


def _feed(digest, value):
    if isinstance(value, torch.Tensor):
        digest.update(f"tensor {value.dtype} {tuple(value.shape)}".encode())
        digest.update(value.detach().cpu().contiguous().numpy().tobytes())
    elif isinstance(value, dict):
        digest.update(f"dict {len(value)}".encode())
        for key in sorted(value, key=str):
            digest.update(f"key {key!r}".encode())
            _feed(digest, value[key])
    elif isinstance(value, (list, tuple)):
        digest.update(f"list {len(value)}".encode())
        for item in value:
            _feed(digest, item)
    else:
        digest.update(f"value {value!r}".encode())


def fingerprint(state):
    digest = hashlib.sha256()
    _feed(digest, {k: v for k, v in state.items() if k != "train_seconds"})
    return digest.hexdigest()


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("step", "fingerprint"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    state = torch.load(sys.argv[2], map_location="cpu")
    print(state["step"] if sys.argv[1] == "step" else fingerprint(state))


if __name__ == "__main__":
    main()
