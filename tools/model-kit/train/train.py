#!/usr/bin/python3
"""Trains the streaming recogniser: data-parallel processes (gloo), attention loss with label
smoothing plus an auxiliary CTC loss on the encoder, optional dropout, AdamW with warm-up and
inverse square root decay (optionally a linear cool-down to zero at the end), SpecAugment masks
on the log mel energies after a random vocal tract length (frequency scale 0.88-1.12) that
makes the few training speakers stand for more. Keeps an exponential moving average of the
weights, which is what gets shipped: it scores better than the weights of any single step.
With --adversary, a speaker classifier on the encoder trains beside it behind a reversed
gradient (speaker_adversary.py).

Resumes from CKPT_DIR/last.pt when it exists, else from --init (weights of a shipped model),
else from the seed. Writes CKPT_DIR/last.pt every --save-minutes, and keeps a copy every
--keep-every steps (step-NNNNNNN.pt), so that two runs can be compared step for step.
A checkpoint holds where each process's data stream stands, and the augmentation draws are
seeded per step, so that with a fixed data set (--shards) and the same number of processes a
resumed run computes the same weights as an uninterrupted one.
Run it with the private OpenBLAS on LD_LIBRARY_PATH (see `run-training`).
"""

import argparse
import json
import math
import os
import shutil
import sys
import time

import torch
import torch.distributed as dist
import torch.multiprocessing as mp
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model as model_lib  # noqa: E402
from data import ShardStream  # noqa: E402
from speaker_adversary import SpeakerHead, adversary_loss  # noqa: E402


def warp_frequencies(mels, factor):
    """[bins, T] log mel energies as the same voice with a vocal tract `factor` times shorter."""
    return read_bins(mels, model_lib.warped_mel_positions(mels.shape[0], factor))


def warp_high_band(mels, factor):
    """[bins, T] log mel energies with the band above 2.5 kHz stretched by `factor`."""
    return read_bins(mels, model_lib.high_band_positions(mels.shape[0], factor))


def read_bins(mels, positions):
    """[bins, T] mels read at fractional bin `positions` (linear between neighbours)."""
    positions = torch.from_numpy(positions)
    below = positions.floor().long()
    above = torch.clamp(below + 1, max=mels.shape[0] - 1)
    share = (positions - below).unsqueeze(1)
    return mels[below] * (1 - share) + mels[above] * share


def spec_augment(generator, warp=0.12, high_warp=0.0):
    """With `high_warp`, each utterance's band above 2.5 kHz is also stretched by its own factor
    of 1 +- high_warp, drawn after the vocal tract's: where a speaker's sibilants and upper
    formants sit varies apart from the length of the tract. Without it the draws are the same
    as before the option existed."""
    def apply(mels):
        b, bins, t = mels.shape
        factors = 1 + warp * (2 * torch.rand(b, generator=generator) - 1)
        mels = torch.stack([warp_frequencies(mels[i], float(factors[i])) for i in range(b)])
        if high_warp > 0:
            highs = 1 + high_warp * (2 * torch.rand(b, generator=generator) - 1)
            mels = torch.stack([warp_high_band(mels[i], float(highs[i])) for i in range(b)])
        mask = torch.ones_like(mels)
        for i in range(b):
            for _ in range(2):
                w = int(torch.randint(0, 9, (1,), generator=generator))
                f0 = int(torch.randint(0, bins - w + 1, (1,), generator=generator))
                mask[i, f0:f0 + w, :] = 0
            for _ in range(max(1, t // 250)):
                w = int(torch.randint(0, min(20, t // 8) + 1, (1,), generator=generator))
                t0 = int(torch.randint(0, t - w + 1, (1,), generator=generator))
                mask[i, :, t0:t0 + w] = 0
        return mels * mask
    return apply


def losses(net, batch, augment=None, ctc_weight=0.3, smoothing=0.1, adversary=None, strength=0.0):
    """Attention, CTC and speaker-adversary losses, and the total that is minimised. Without an
    adversary head its loss is zero and the total is what it always was."""
    audio, lengths, tokens_in, targets, ctc_targets, ctc_lengths, voices = batch
    logits, ctc, frames, encoded = net(audio, lengths, tokens_in, augment, keep_encoded=True)
    att = F.cross_entropy(logits.reshape(-1, logits.shape[-1]), targets.reshape(-1), ignore_index=-100,
                          label_smoothing=smoothing)
    ctc_loss = F.ctc_loss(ctc, ctc_targets, frames, ctc_lengths, blank=0, reduction="mean", zero_infinity=True)
    total = (1 - ctc_weight) * att + ctc_weight * ctc_loss
    if adversary is None:
        return att, ctc_loss, torch.zeros(()), total
    speaker = adversary_loss(adversary, encoded, frames, voices, strength)
    return att, ctc_loss, speaker, total + speaker


def learning_rate(step, peak, warmup, anneal_from=None, anneal_steps=0):
    """Warm-up, then inverse square root decay; from step `anneal_from` on, the rate reached
    there falls linearly to zero over `anneal_steps` (a final cool-down)."""
    if anneal_from is not None and step >= anneal_from:
        return learning_rate(anneal_from, peak, warmup) * max(0.0, 1 - (step - anneal_from) / anneal_steps)
    if step < warmup:
        return peak * (step + 1) / warmup
    return peak * math.sqrt(warmup / (step + 1))


def load_weights(net, state):
    weights = state["model"] if "model" in state else state
    net.load_state_dict({k: v.float() for k, v in weights.items()})


class WeightAverage:
    """Exponential moving average of the weights. The decay ramps up over the first steps,
    so that a fresh run's average does not hold on to its random start."""

    def __init__(self, net, decay, saved=None):
        self.decay = decay
        self.weights = {k: v.detach().clone().float() for k, v in (saved or net.state_dict()).items()}

    def update(self, net, step):
        d = min(self.decay, (1 + step) / (10 + step))
        with torch.no_grad():
            for name, value in net.state_dict().items():
                if value.is_floating_point():
                    self.weights[name].mul_(d).add_(value, alpha=1 - d)
                else:
                    self.weights[name].copy_(value)


def save(path, net, optimiser, average, step, audio_seconds, train_seconds, config, streams, adversary=None):
    tmp = path + ".tmp"
    state = {"model": net.state_dict(), "ema": average.weights, "ema_decay": average.decay,
             "optimiser": optimiser.state_dict(), "step": step, "audio_seconds": audio_seconds,
             "train_seconds": train_seconds, "config": config.to_dict(), "streams": streams}
    if adversary is not None:
        state["speaker_head"] = adversary.state_dict()
    torch.save(state, tmp)
    os.replace(tmp, path)


def stream_positions(stream, procs):
    """Every process's (pass, group, batch), gathered so that rank 0 can save them."""
    mine = torch.tensor(stream.position, dtype=torch.long)
    every = [torch.zeros(3, dtype=torch.long) for _ in range(procs)]
    dist.all_gather(every, mine)
    return {"seed": stream.seed, "procs": procs, "positions": [tuple(int(v) for v in p) for p in every]}


def step_seed(seed, rank, step):
    return (seed * 1_000_003 + rank * 7_919 + step) % (2 ** 63)


def worker(rank, args):
    torch.set_num_threads(args.threads)
    os.environ.setdefault("MASTER_ADDR", "127.0.0.1")
    os.environ.setdefault("MASTER_PORT", str(args.port))
    dist.init_process_group("gloo", rank=rank, world_size=args.procs)
    torch.manual_seed(args.seed)
    import sentencepiece as spm
    sp = spm.SentencePieceProcessor(model_file=os.path.join(args.text, "spm.model"))
    last = os.path.join(args.ckpt, "last.pt")
    start_from = last if os.path.exists(last) else args.init
    state = torch.load(start_from, map_location="cpu") if start_from else {}
    # A run resumed or started from a checkpoint keeps that checkpoint's shape (widen.py
    # makes wider ones); a run from the seed has the default shape.
    config = model_lib.Config(**state["config"]) if "config" in state else \
        model_lib.Config(vocab_size=sp.get_piece_size())
    if args.dropout is not None:
        config.dropout = args.dropout
    net = model_lib.Recogniser(config)
    # The speaker adversary's head trains beside the model and is saved with the run (main()
    # checks that a resumed run keeps or leaves it as it began).
    adversary = SpeakerHead(config.encoder_dim) if args.adversary > 0 else None
    # The head learns at its own multiple of the rate: a classifier that lags behind the encoder
    # cannot tell it what gives the voice away.
    groups = [{"params": list(net.parameters())}]
    if adversary is not None:
        groups.append({"params": list(adversary.parameters()), "rate_scale": args.adversary_rate})
    params = [p for group in groups for p in group["params"]]
    optimiser = torch.optim.AdamW(groups, lr=args.lr, betas=(0.9, 0.98), weight_decay=0.01)
    if state:
        load_weights(net, state)
    if adversary is not None and "speaker_head" in state:
        adversary.load_state_dict(state["speaker_head"])
    if start_from == last:      # a resumed run goes on with its optimiser; --init starts a fresh one
        optimiser.load_state_dict(state["optimiser"])
    step, audio_seconds = state.get("step", 0), state.get("audio_seconds", 0.0)
    train_seconds = state.get("train_seconds", 0.0)
    for p in params:                # every process starts from the same weights
        dist.broadcast(p.data, 0)
    # Only rank 0 saves, so only rank 0 averages. A checkpoint without an average (older
    # ones, or shipped weights given to --init) starts it from its weights.
    average = WeightAverage(net, args.ema_decay, state.get("ema")) if rank == 0 else None
    streams = state.get("streams")
    if streams and streams["procs"] == args.procs:
        source = ShardStream(args.data, sp, rank, args.procs, streams["seed"], args.batch_seconds,
                             shards=args.shards, position=streams["positions"][rank])
    else:   # a fresh start, or a checkpoint without positions: a new order from the step
        source = ShardStream(args.data, sp, rank, args.procs, args.seed + 1000 * step, args.batch_seconds,
                             shards=args.shards)
    stream = iter(source)
    generator = torch.Generator()
    augment = spec_augment(generator, high_warp=args.high_warp)
    start, last_save = time.time(), time.time()
    window, window_seconds, window_start = [], 0.0, time.time()
    while step < args.steps:
        batch = next(stream)
        generator.manual_seed(step_seed(args.seed, rank, step))
        if config.dropout > 0:   # dropout draws from the global generator: seeded per step, as above
            torch.manual_seed(step_seed(args.seed + 1, rank, step))
        rate = learning_rate(step, args.lr, args.warmup, args.anneal_from, args.anneal_steps)
        for group in optimiser.param_groups:
            group["lr"] = rate * group.get("rate_scale", 1.0)
        att, ctc, speaker, loss = losses(net, batch, augment, adversary=adversary, strength=args.adversary)
        optimiser.zero_grad(set_to_none=False)
        if torch.isfinite(loss):
            loss.backward()
        due = rank == 0 and time.time() - last_save > args.save_minutes * 60
        flags = torch.tensor([0.0 if torch.isfinite(loss) else 1.0, 1.0 if due else 0.0])
        dist.all_reduce(flags)
        for p in params:
            dist.all_reduce(p.grad)
            p.grad /= args.procs
        norm = torch.nn.utils.clip_grad_norm_(net.parameters(), 2.0)
        if adversary is not None:   # clipped on its own: a fresh head's large steps leave the model's alone
            torch.nn.utils.clip_grad_norm_(adversary.parameters(), 2.0)
        if flags[0].item() == 0 and torch.isfinite(norm):
            optimiser.step()
        if average is not None:
            average.update(net, step)
        seconds = torch.tensor([batch[1].sum().item() / 16000.0])
        dist.all_reduce(seconds)
        audio_seconds += seconds.item()
        window_seconds += seconds.item()
        step += 1
        window.append((att.item(), ctc.item(), speaker.item()))
        if rank == 0 and step % args.log_every == 0:
            now = time.time()
            a, c, v = (sum(w[i] for w in window) / len(window) for i in range(3))
            line = {"step": step, "att": round(a, 4), "ctc": round(c, 4)}
            if adversary is not None:
                line["speaker"] = round(v, 4)
            print(json.dumps({**line, "norm": round(float(norm), 2),
                              "lr": round(rate, 6),
                              "audio_h": round(audio_seconds / 3600, 2),
                              "train_h": round((train_seconds + now - start) / 3600, 3),
                              "speed_x": round(window_seconds / max(now - window_start, 1e-9), 1)}), flush=True)
            window, window_seconds, window_start = [], 0.0, now
        keep = args.keep_every > 0 and step % args.keep_every == 0
        if flags[1].item() > 0 or keep:     # every process takes part: the positions are gathered
            positions = stream_positions(source, args.procs)
            if rank == 0:
                save(last, net, optimiser, average, step, audio_seconds, train_seconds + time.time() - start,
                     config, positions, adversary)
                last_save = time.time()
                if keep:    # copied under a temporary name: a run stopped mid-copy leaves no torn file
                    kept = os.path.join(args.ckpt, f"step-{step:07d}.pt")
                    shutil.copyfile(last, kept + ".tmp")
                    os.replace(kept + ".tmp", kept)
    positions = stream_positions(source, args.procs)
    if rank == 0:
        save(last, net, optimiser, average, step, audio_seconds, train_seconds + time.time() - start, config,
             positions, adversary)
    dist.destroy_process_group()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    cache = os.path.expanduser("~/.cache/quillvane/train")
    ap.add_argument("--text", default=os.path.join(cache, "text"))
    ap.add_argument("--data", default=os.path.join(cache, "data"))
    ap.add_argument("--ckpt", default=os.path.join(cache, "ckpt"))
    ap.add_argument("--init", help="weights to start from when CKPT_DIR has no last.pt")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--shards", type=int, help="train on shards 0 .. N-1 only, waiting for missing ones "
                    "(default: every shard in DATA, picking up new ones)")
    ap.add_argument("--procs", type=int, default=3)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--batch-seconds", type=float, default=100.0, help="padded audio per process and step")
    ap.add_argument("--lr", type=float, default=1.5e-3)
    ap.add_argument("--warmup", type=int, default=800)
    ap.add_argument("--dropout", type=float, help="dropout on the residual branches (default: the checkpoint's, "
                    "else none)")
    ap.add_argument("--anneal-from", type=int, help="step from which the learning rate falls linearly to zero")
    ap.add_argument("--anneal-steps", type=int, default=3000, help="steps the fall to zero takes")
    ap.add_argument("--adversary", type=float, default=0.0, help="strength of the reversed gradient from a "
                    "speaker classifier on the encoder (default: none)")
    ap.add_argument("--adversary-rate", type=float, default=1.0, help="the speaker classifier's learning rate "
                    "as a multiple of the model's")
    ap.add_argument("--high-warp", type=float, default=0.0, help="stretch the band above 2.5 kHz of each "
                    "utterance by a factor of 1 +- this, drawn per utterance (default 0: off); a resumed "
                    "run must be given the same value")
    ap.add_argument("--ema-decay", type=float, default=0.999, help="decay of the weight average per step")
    ap.add_argument("--steps", type=int, default=10 ** 9)
    ap.add_argument("--save-minutes", type=float, default=5.0)
    ap.add_argument("--keep-every", type=int, default=1000, help="keep a copy of the checkpoint every N steps")
    ap.add_argument("--log-every", type=int, default=20)
    ap.add_argument("--port", type=int, default=29517)
    args = ap.parse_args()
    os.makedirs(args.ckpt, exist_ok=True)
    last = os.path.join(args.ckpt, "last.pt")
    if os.path.exists(last):
        had_head = "speaker_head" in torch.load(last, map_location="cpu")
        if had_head != (args.adversary > 0):
            sys.exit(f"train.py: {last} was trained {'with' if had_head else 'without'} --adversary; "
                     "resume it the same way")
    mp.spawn(worker, args=(args,), nprocs=args.procs, join=True)


if __name__ == "__main__":
    main()
