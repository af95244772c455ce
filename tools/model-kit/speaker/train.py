#!/usr/bin/python3
"""Trains the speaker model's projection from synthetic espeak-ng speakers.

  train.py --out DIR [--seed N] [--speakers N] [--utterances N] [--dimensions K] [--jobs N]

Writes DIR/feature_mean.npy (the 128 mean statistics) and DIR/projection.npy (128 x K), the
constants that export.py puts into the graph, and prints validation figures measured on
speakers outside the training set. Everything follows from the seed: the same seed, the same
espeak-ng and numpy give the same files.

The projection is a linear discriminant analysis of the statistics: the within-speaker
scatter is whitened, the K directions with the largest between-speaker spread are kept, and
each is scaled by (between-speaker spread)^(-ALPHA/2) so that no single direction (such as
the male/female split) dominates the cosine distance between two speakers.
"""

import argparse
import concurrent.futures
import itertools
import os
import sys

# One BLAS thread per process: the work is spread over processes instead.
os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import frontend  # noqa: E402
import voices  # noqa: E402

ALPHA = 1.0
RIDGE = 1e-3          # within-speaker scatter regulariser, relative to its mean eigenvalue
NOISE_LEVEL = 1e-4    # dither added to every utterance (about -80 dBFS)
THRESHOLD = 0.6       # the clusterer's default distance threshold, for the validation figures


def utterance(job):
    """Statistics of one synthetic segment as the engine would embed it."""
    seed, index, voice, pitch = job
    rng = np.random.default_rng([seed, index])
    text = " ".join(voices.sentence(rng) for _ in range(1 + int(rng.random() < 0.6)))
    audio = voices.synthesise(voice, pitch, text, rate=int(rng.integers(150, 196)))
    audio = audio * np.float32(rng.uniform(0.25, 1.0))
    if rng.random() < 0.3:  # a segment cut out of longer speech
        length = int(rng.uniform(1.5, 4.0) * frontend.SAMPLE_RATE)
        start = int(rng.integers(0, max(1, len(audio) - length)))
        audio = audio[start:start + length]
    lead = np.zeros(int(rng.uniform(0.0, 0.5) * frontend.SAMPLE_RATE), np.float32)
    trail = np.zeros(int(rng.uniform(0.0, 0.5) * frontend.SAMPLE_RATE), np.float32)
    audio = np.concatenate([lead, audio, trail])
    audio = audio + (NOISE_LEVEL * rng.standard_normal(len(audio))).astype(np.float32)
    return frontend.statistics(frontend.pad_like_engine(audio)), len(audio) / frontend.SAMPLE_RATE


def dataset(seed, speakers, utterances, jobs, first_index):
    work = [(seed, first_index + i * utterances + j, voice, pitch)
            for i, (voice, pitch) in enumerate(speakers) for j in range(utterances)]
    with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
        results = list(pool.map(utterance, work, chunksize=8))
    x = np.array([r[0] for r in results], np.float64)
    seconds = np.array([r[1] for r in results])
    labels = np.repeat(np.arange(len(speakers)), utterances)
    return x, labels, seconds


def discriminant(x, labels, dimensions):
    mean = x.mean(axis=0)
    centred = x - mean
    classes = np.unique(labels)
    class_means = np.array([centred[labels == c].mean(axis=0) for c in classes])
    within = centred - class_means[np.searchsorted(classes, labels)]
    sw = within.T @ within / len(x)
    sb = class_means.T @ class_means / len(classes)
    sw += RIDGE * np.trace(sw) / len(sw) * np.eye(len(sw))
    values, vectors = np.linalg.eigh(sw)
    whiten = vectors / np.sqrt(values)
    spread, directions = np.linalg.eigh(whiten.T @ sb @ whiten)
    order = np.argsort(spread)[::-1][:dimensions]
    projection = whiten @ directions[:, order] * spread[order] ** (-ALPHA / 2)
    return mean.astype(np.float32), projection.astype(np.float32), spread[order]


def cosine_distances(a, b):
    a = a / np.linalg.norm(a, axis=1, keepdims=True)
    b = b / np.linalg.norm(b, axis=1, keepdims=True)
    return 1.0 - a @ b.T


def cluster(embeddings, seconds, threshold=THRESHOLD):
    """The engine's online clusterer (without its 1 s shortcut); returns cluster numbers."""
    centroids, counts, out, last = [], [], [], None
    for e, d in zip(embeddings, seconds):
        if d <= 1.0 and last is not None:
            out.append(last)
            continue
        t = threshold if d > 3 else (threshold * (d - 2) + 1.5 * (3 - d) if d > 2 else 1.5)
        dist = [cosine_distances(e[None], c[None])[0, 0] for c in centroids]
        if dist and min(dist) < t:
            best = int(np.argmin(dist))
            n = counts[best]
            centroids[best] = centroids[best] * (n / (n + 1)) + e / (n + 1)
            counts[best] += 1
        else:
            best = len(centroids)
            centroids.append(e.copy())
            counts.append(1)
        out.append(best)
        last = best
    return out


def best_mapping_accuracy(truth, found):
    speakers, clusters = sorted(set(truth)), sorted(set(found))
    best = 0
    for perm in itertools.permutations(clusters, min(len(speakers), len(clusters))):
        hits = sum(1 for t, f in zip(truth, found) if f in perm and speakers.index(t) == perm.index(f))
        best = max(best, hits)
    return best / len(truth)


def validate(embeddings, labels, seconds, rng):
    d = cosine_distances(embeddings, embeddings)
    upper = np.triu_indices(len(labels), 1)
    same = (labels[:, None] == labels[None, :])[upper]
    ds, dd = d[upper][same], d[upper][~same]
    print(f"validation: same speaker distance mean {ds.mean():.3f}, 99th percentile {np.percentile(ds, 99):.3f}; "
          f"different speakers mean {dd.mean():.3f}, 1st percentile {np.percentile(dd, 1):.3f}, "
          f"share below {THRESHOLD}: {np.mean(dd < THRESHOLD):.3f}")
    for voices_per_conversation in (2, 4):
        scores = []
        for _ in range(200):
            speakers = rng.choice(np.unique(labels), voices_per_conversation, replace=False)
            turns = [int(rng.choice(np.flatnonzero(labels == speakers[i % voices_per_conversation])))
                     for i in range(4 * voices_per_conversation)]
            rng.shuffle(turns)
            found = cluster(embeddings[turns], seconds[turns])
            scores.append(best_mapping_accuracy(list(labels[turns]), found))
        print(f"validation: simulated {voices_per_conversation}-speaker conversations, mean accuracy "
              f"{np.mean(scores):.3f}, worst decile {np.percentile(scores, 10):.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--speakers", type=int, default=500)
    parser.add_argument("--utterances", type=int, default=12)
    parser.add_argument("--dimensions", type=int, default=64)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()

    rng = np.random.default_rng(args.seed)
    everyone = voices.training_speakers(rng, args.speakers + 60)
    order = rng.permutation(len(everyone))
    train = [everyone[i] for i in sorted(order[:args.speakers])]
    held = [everyone[i] for i in sorted(order[args.speakers:])]

    x, labels, _ = dataset(args.seed, train, args.utterances, args.jobs, 0)
    mean, projection, spread = discriminant(x, labels, args.dimensions)
    print(f"trained on {len(train)} speakers, {len(x)} segments; kept spreads {spread[0]:.1f} .. {spread[-1]:.1f}")

    xv, lv, sv = dataset(args.seed, held, 8, args.jobs, 10 ** 7)
    validate((xv.astype(np.float32) - mean) @ projection, lv, sv, np.random.default_rng(args.seed + 1))

    os.makedirs(args.out, exist_ok=True)
    np.save(os.path.join(args.out, "feature_mean.npy"), mean)
    np.save(os.path.join(args.out, "projection.npy"), projection)
    return 0


if __name__ == "__main__":
    sys.exit(main())
