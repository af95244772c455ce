"""Training batches from the synthesised shards: each process reads its own share of the
shards (shard k goes to process k mod world), a few at a time, shuffles their utterances and
groups them by length into batches of at most `batch_seconds` of padded audio. The stream
never ends: when a process has read all its shards it lists the directory again, so shards
that the data builder wrote since are picked up."""

import glob
import os

import numpy as np
import torch

from model import CHUNK

SHARDS_IN_MEMORY = 6


class ShardStream:
    def __init__(self, data_dir, sp, rank, world, seed, batch_seconds, max_seconds=16.0):
        self.data_dir, self.sp, self.rank, self.world = data_dir, sp, rank, world
        self.seed, self.batch_samples = seed, int(batch_seconds * 16000)
        self.max_samples = int(max_seconds * 16000)
        self.cycle = 0

    def my_shards(self):
        shards = sorted(glob.glob(os.path.join(self.data_dir, "shard-*.npz")))
        rng = np.random.default_rng([self.seed, self.cycle])
        rng.shuffle(shards)
        self.cycle += 1
        return shards[self.rank::self.world], rng

    def utterances(self, paths):
        out = []
        for path in paths:
            try:
                d = np.load(path)
                audio, offsets, texts = d["audio"], d["offsets"], d["texts"]
            except (OSError, ValueError, KeyError):
                continue
            for i, text in enumerate(texts):
                a = audio[offsets[i]:offsets[i + 1]]
                n = (min(len(a), self.max_samples) // CHUNK) * CHUNK
                if n < CHUNK * 4:
                    continue
                out.append((a[:n], str(text)))
        return out

    def batches(self, utterances, rng):
        order = sorted(range(len(utterances)), key=lambda i: len(utterances[i][0]) + rng.integers(0, 8000))
        groups, group, longest = [], [], 0
        for i in order:
            n = len(utterances[i][0])
            if group and max(longest, n) * (len(group) + 1) > self.batch_samples:
                groups.append(group)
                group, longest = [], 0
            group.append(i)
            longest = max(longest, n)
        if group:
            groups.append(group)
        rng.shuffle(groups)
        for g in groups:
            yield self.collate([utterances[i] for i in g])

    def collate(self, items):
        longest = max(len(a) for a, _ in items)
        audio = torch.zeros(len(items), longest)
        lengths = torch.tensor([len(a) for a, _ in items])
        for i, (a, _) in enumerate(items):
            audio[i, :len(a)] = torch.from_numpy(a.astype(np.float32) / 32768.0)
        ids = [self.sp.encode(t) for _, t in items]
        width = max(len(x) for x in ids) + 1
        tokens_in = torch.zeros(len(items), width, dtype=torch.long)
        targets = torch.full((len(items), width), -100, dtype=torch.long)
        for i, x in enumerate(ids):
            tokens_in[i, :len(x) + 1] = torch.tensor([1] + x)
            targets[i, :len(x) + 1] = torch.tensor(x + [2])
        ctc_targets = torch.tensor([t for x in ids for t in x], dtype=torch.long)
        ctc_lengths = torch.tensor([len(x) for x in ids])
        return audio, lengths, tokens_in, targets, ctc_targets, ctc_lengths

    def __iter__(self):
        while True:
            shards, rng = self.my_shards()
            if not shards:
                raise RuntimeError(f"no shards for process {self.rank} in {self.data_dir}")
            for k in range(0, len(shards), SHARDS_IN_MEMORY):
                yield from self.batches(self.utterances(shards[k:k + SHARDS_IN_MEMORY]), rng)
