#!/usr/bin/python3
"""Synthesises the training shards: sentences of the corpus (never the held-out ones) read
by the training voices, augmented. Shards are written one by one and never rewritten, so the
builder can stop and resume, and the trainer picks up new shards as they appear.

Shard k (data/shard-NNNNNN.npz) depends only on the seed and k: audio int16 concatenated,
offsets, texts, voice names.
"""

import argparse
import glob
import json
import multiprocessing
import os
import shutil
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import augment  # noqa: E402
import voices  # noqa: E402

SENTENCES_PER_SHARD = 96
GROUP = 8          # sentences per voice draw (a festival process renders a group)
# Shards from this one on also shift half of their utterances to another speaker's voice
# (augment.other_speaker); the first 2,000 were built without, and are rebuilt unchanged.
SPEAKER_SHIFT_FROM = 2000
# Shards from this one on draw the pitch of the flite and festival diphone voices from a range
# that spans both sexes (voices.WIDE_F0).
WIDE_PITCH_FROM = 2100
# Shards from this one on draw their voices from a mix that includes GnuSpeech's articulatory
# speakers (voices.TRAIN_VOICES_WITH_GNUSPEECH).
GNUSPEECH_FROM = 3000
# Shards from this one on draw their voices from the mix with the accented voices
# (voices.TRAIN_VOICES_WITH_ACCENTS).
ACCENTS_FROM = 4000
# Shards from this one on draw their voices from the accented mix with festival's Hindi speaker
# (voices.TRAIN_VOICES_WITH_HINDI).
HINDI_FROM = 5300
# Shards from this one on add festival's Russian speaker (voices.TRAIN_VOICES_WITH_RUSSIAN).
RUSSIAN_FROM = 6800
# Shards from this one on add festival's Catalan speaker (voices.TRAIN_VOICES_WITH_CATALAN).
CATALAN_FROM = 7300
# Shards from this one on also give half of their utterances a vocal tract of another shape
# (augment.reshape_tract).
RESHAPE_FROM = 7800
# Shards from this one on reshape four utterances in five, and further (augment.RESHAPE_STRONG).
STRONG_RESHAPE_FROM = 8800
# Shards from this one on say some utterances with an accent: a few of their phones swapped
# for neighbours (pronunciation.py), where the synthesiser's phones can be changed.
PRONUNCIATION_FROM = 9300
# A shard is about 13 MB. The builder stops while this much room is left on the disk, so that
# the trainer beside it can still save its checkpoints (about 100 MB each).
MIN_FREE_BYTES = 2 * 1024 ** 3


def mix(index, accents_from=ACCENTS_FROM):
    """The (voice, weight) mix that shard `index` draws its voices from. The mixes after the
    accented one start no earlier than it does."""
    for first, later_mix in ((CATALAN_FROM, voices.TRAIN_VOICES_WITH_CATALAN),
                             (RUSSIAN_FROM, voices.TRAIN_VOICES_WITH_RUSSIAN),
                             (HINDI_FROM, voices.TRAIN_VOICES_WITH_HINDI),
                             (accents_from, voices.TRAIN_VOICES_WITH_ACCENTS)):
        if index >= max(first, accents_from):
            return later_mix
    return voices.TRAIN_VOICES_WITH_GNUSPEECH if index >= GNUSPEECH_FROM else voices.TRAIN_VOICES


def load_sentences(text_dir):
    """The corpus less its held-out sentences (and less any sentence of the committed
    held-out list, in case a corpus built elsewhere differs)."""
    with open(os.path.join(text_dir, "sentences.txt")) as f:
        sentences = [line.strip() for line in f if line.strip()]
    with open(os.path.join(text_dir, "split.json")) as f:
        heldout = json.load(f)["heldout"]
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "heldout-sentences.txt")) as f:
        never = {line.strip() for line in f}
    return [s for s in sentences[heldout:] if s not in never]


def make_shard(args):
    index, seed, sentences, out_dir, accents_from, reshape_from, strong_from, pronunciation_from = args
    path = os.path.join(out_dir, f"shard-{index:06d}.npz")
    if os.path.exists(path):
        return path, 0.0
    if shutil.disk_usage(out_dir).free < MIN_FREE_BYTES:
        return None, 0.0
    rng = np.random.default_rng([seed, index])
    names, weights = zip(*mix(index, accents_from))
    weights = np.array(weights) / np.sum(weights)
    audio, texts, voice_names = [], [], []
    previous = None
    reshape = None if index < reshape_from else \
        augment.RESHAPE_STRONG if index >= strong_from else augment.RESHAPE_MILD
    for _ in range(SENTENCES_PER_SHARD // GROUP):
        voice = names[rng.choice(len(names), p=weights)]
        group = [sentences[i] for i in rng.integers(0, len(sentences), GROUP)]
        try:
            rendered = voices.render(voice, group, rng, wide_pitch=index >= WIDE_PITCH_FROM,
                                     accents=index >= pronunciation_from)
        except Exception as e:  # a synthesiser failing on one text must not stop the build
            print(f"shard {index}: {voice}: {e}", file=sys.stderr)
            continue
        for text, (x, name) in zip(group, rendered):
            if len(x) < 1600:
                continue
            y = augment.augment(x, rng, previous, shift_speaker=index >= SPEAKER_SHIFT_FROM,
                                reshape=reshape)
            previous = x
            audio.append(np.clip(y * 32767, -32768, 32767).astype(np.int16))
            texts.append(text)
            voice_names.append(name)
    offsets = np.cumsum([0] + [len(a) for a in audio]).astype(np.int64)
    tmp = path[:-len(".npz")] + ".part"    # a name the trainer's shard listing never matches
    with open(tmp, "wb") as f:
        np.savez(f, audio=np.concatenate(audio), offsets=offsets, texts=np.array(texts),
                 voices=np.array(voice_names))
    os.replace(tmp, path)
    return path, offsets[-1] / 16000 / 3600


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--text", required=True, help="corpus directory (corpus.py --out)")
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--shards", type=int, default=1200)
    ap.add_argument("--first", type=int, default=0)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--accents-from", type=int, default=ACCENTS_FROM,
                    help="first shard of the mix with accented voices (a larger number builds shards "
                         "beyond it with the mix before, for comparisons)")
    ap.add_argument("--reshape-from", type=int, default=RESHAPE_FROM,
                    help="first shard that reshapes vocal tracts (a larger number builds shards beyond "
                         "it without, for comparisons)")
    ap.add_argument("--strong-reshape-from", type=int, default=STRONG_RESHAPE_FROM,
                    help="first shard that reshapes more utterances and further (a larger number "
                         "builds shards beyond it with the milder reshaping, for comparisons)")
    ap.add_argument("--pronunciation-from", type=int, default=PRONUNCIATION_FROM,
                    help="first shard that says some utterances with an accent (a larger number "
                         "builds shards beyond it without, for comparisons)")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    sentences = load_sentences(args.text)
    jobs = [(k, args.seed, sentences, args.out, args.accents_from, args.reshape_from,
             args.strong_reshape_from, args.pronunciation_from)
            for k in range(args.first, args.shards)]
    start, hours, done = time.time(), 0.0, 0
    with multiprocessing.Pool(args.jobs) as pool:
        for path, h in pool.imap(make_shard, jobs, chunksize=1):
            if path is None:
                pool.terminate()
                sys.exit(f"build_data: stopped, less than {MIN_FREE_BYTES / 1024 ** 3:.0f} GiB free in "
                         f"{args.out}; free some space and run again to go on")
            hours += h
            done += 1
            if done % 10 == 0:
                print(f"{done}/{len(jobs)} shards, {hours:.2f} h new audio, {time.time() - start:.0f} s",
                      flush=True)
    total = len(glob.glob(os.path.join(args.out, "shard-*.npz")))
    print(f"done: {total} shards in {args.out}")


if __name__ == "__main__":
    main()
