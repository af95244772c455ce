#!/usr/bin/python3
"""Builds two larger evaluation sets from the held-out sentences that the fixed sets leave
unread, for comparing candidates more finely than 30 files a voice allow:
  OUT/eval-ext:        the five held-out voices, 60 sentences each (sentences 300-599);
  OUT/eval-synth-ext:  the held-out synthesiser saying sentences 270-599 (330 files).
Clean, written like the fixed sets (OUT/NAME/SET/VOICE/NNN.wav and a refs.tsv each). The bench
and the model's shipped figures use the fixed sets only.

    larger_sets.py [--out ~/.cache/quillvane/train]
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eval_sets  # noqa: E402
import voices  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=os.path.expanduser("~/.cache/quillvane/train"))
    ap.add_argument("--sentences", default=eval_sets.HELDOUT)
    args = ap.parse_args()
    sentences = eval_sets.heldout_sentences(args.sentences)
    held_out = [("heldout_voices", voice, sentences[300 + 60 * n:360 + 60 * n], 100 + n)
                for n, voice in enumerate(voices.HELDOUT_VOICES)]
    synth = [("heldout_synth", voice, sentences[270:600], 200) for voice in voices.HELDOUT_SYNTHESISERS]
    for name, plan in (("eval-ext", held_out), ("eval-synth-ext", synth)):
        out = os.path.join(args.out, name)
        rows = eval_sets.render_voices(out, plan)
        eval_sets.write_refs(out, rows)
        print(f"{len(rows)} files in {out}")


if __name__ == "__main__":
    main()
