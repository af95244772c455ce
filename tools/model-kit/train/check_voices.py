#!/usr/bin/python3
"""Renders one short sentence with every voice the data build and the evaluation sets use, and
fails naming each voice that cannot speak. A voice that fails in the build only costs its groups
with a message, so a package missing on a new machine would otherwise change the shards quietly.

    check_voices.py
"""

import sys
import os

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build_data  # noqa: E402
import voices  # noqa: E402


def all_voices():
    """Every voice of every mix the build draws from, then the evaluation sets' voices."""
    firsts = (0, build_data.GNUSPEECH_FROM, build_data.ACCENTS_FROM, build_data.HINDI_FROM,
              build_data.RUSSIAN_FROM, build_data.CATALAN_FROM)
    names = list(dict.fromkeys(name for first in firsts for name, _ in build_data.mix(first)))
    return names + voices.HELDOUT_VOICES + voices.HELDOUT_SYNTHESISERS


def main():
    names = all_voices()
    failed = []
    for name in names:
        try:
            (audio, _), = voices.render(name, ["the meeting starts at ten"], np.random.default_rng(0))
            if len(audio) < 1600:
                raise RuntimeError("no audio")
        except Exception as e:  # every voice is tried, so that one run names all that fail
            failed.append(name)
            print(f"check_voices: {name} cannot speak: {e}", file=sys.stderr)
    if failed:
        sys.exit(f"check_voices: {len(failed)} of {len(names)} voices failed")
    print(f"check_voices: all {len(names)} voices speak")


if __name__ == "__main__":
    main()
