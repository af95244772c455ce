"""Training batches from the synthesised shards: each process reads its own share of the
shards (a seeded shuffle per pass, then every world-th), a few at a time, shuffles their
utterances and groups them by length into batches of at most `batch_seconds` of padded audio.

The order depends only on the seed, the pass, the group of shards and the process, and
`position` (pass, group, batch) says where the stream stands, so that training resumed from a
checkpoint reads exactly what an uninterrupted run would have read. With `shards` the stream
reads shards 0 .. shards-1 and waits for any that the data builder has not written yet;
without it, each pass lists the directory again, so that shards written since are picked up.
"""

import os
import re
import time
import zipfile

import numpy as np
import torch

from model import CHUNK

SHARDS_IN_MEMORY = 6
SHARD_NAME = re.compile(r"shard-\d{6}\.npz")


class ShardStream:
    def __init__(self, data_dir, sp, rank, world, seed, batch_seconds, max_seconds=16.0, shards=None,
                 position=(0, 0, 0)):
        self.data_dir, self.sp, self.rank, self.world = data_dir, sp, rank, world
        self.seed, self.batch_samples = seed, int(batch_seconds * 16000)
        self.max_samples = int(max_seconds * 16000)
        self.shards = shards
        self.position = tuple(position)

    def shard_paths(self):
        if self.shards is None:
            return sorted(os.path.join(self.data_dir, name) for name in os.listdir(self.data_dir)
                          if SHARD_NAME.fullmatch(name))
        paths = [os.path.join(self.data_dir, f"shard-{i:06d}.npz") for i in range(self.shards)]
        while True:
            missing = [p for p in paths if not os.path.exists(p)]
            if not missing:
                return paths
            print(f"data: waiting for {len(missing)} shards, first {missing[0]}", flush=True)
            time.sleep(60)

    def my_shards(self, cycle):
        shards = self.shard_paths()
        np.random.default_rng([self.seed, cycle]).shuffle(shards)
        return shards[self.rank::self.world]

    def utterances(self, paths):
        out = []
        for path in paths:
            try:
                d = np.load(path)
                audio, offsets, texts = d["audio"], d["offsets"], d["texts"]
                voices = d["voices"] if "voices" in d.files else [""] * len(texts)
            except (OSError, ValueError, KeyError, EOFError, zipfile.BadZipFile):   # vanished or damaged
                continue
            for i, text in enumerate(texts):
                a = audio[offsets[i]:offsets[i + 1]]
                n = (min(len(a), self.max_samples) // CHUNK) * CHUNK
                if n < CHUNK * 4:
                    continue
                out.append((a[:n], str(text), str(voices[i])))
        return out

    def batch_groups(self, utterances, rng):
        """Indices of the utterances in each batch, in the order they are served."""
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
        return groups

    def collate(self, items):
        """The batch's tensors, then the list of its voices' names."""
        longest = max(len(a) for a, _, _ in items)
        audio = torch.zeros(len(items), longest)
        lengths = torch.tensor([len(a) for a, _, _ in items])
        for i, (a, _, _) in enumerate(items):
            audio[i, :len(a)] = torch.from_numpy(a.astype(np.float32) / 32768.0)
        ids = [self.sp.encode(t) for _, t, _ in items]
        width = max(len(x) for x in ids) + 1
        tokens_in = torch.zeros(len(items), width, dtype=torch.long)
        targets = torch.full((len(items), width), -100, dtype=torch.long)
        for i, x in enumerate(ids):
            tokens_in[i, :len(x) + 1] = torch.tensor([1] + x)
            targets[i, :len(x) + 1] = torch.tensor(x + [2])
        ctc_targets = torch.tensor([t for x in ids for t in x], dtype=torch.long)
        ctc_lengths = torch.tensor([len(x) for x in ids])
        return audio, lengths, tokens_in, targets, ctc_targets, ctc_lengths, [v for _, _, v in items]

    def __iter__(self):
        cycle, group, batch = self.position
        while True:
            shards = self.my_shards(cycle)
            if not shards:
                raise RuntimeError(f"no shards for process {self.rank} in {self.data_dir}")
            group_count = (len(shards) + SHARDS_IN_MEMORY - 1) // SHARDS_IN_MEMORY
            for k in range(group, group_count):
                rng = np.random.default_rng([self.seed, cycle, k, self.rank])
                utterances = self.utterances(shards[k * SHARDS_IN_MEMORY:(k + 1) * SHARDS_IN_MEMORY])
                groups = self.batch_groups(utterances, rng)
                for j in range(batch, len(groups)):     # a resumed stream collates only what it serves
                    self.position = (cycle, k, j + 1)
                    yield self.collate([utterances[i] for i in groups[j]])
                batch = 0
            cycle, group = cycle + 1, 0
