"""A speaker classifier behind a gradient reversal, for training only: it learns to tell from
an utterance's mean encoder state which voice spoke, while the reversed gradient teaches the
encoder to leave that out. With the training speakers so few, an encoder that keeps their
identity learns their phones rather than the language's; the adversary pushes it towards what
the voices share. The head is not part of the exported model.
"""

import zlib

import torch
import torch.nn as nn
import torch.nn.functional as F

BUCKETS = 256       # voices are hashed into this many classes; a rare collision only merges two


UNNAMED = -100      # shards written before voices were named; the head leaves them out


def speaker_classes(voices):
    """Class ids for the shards' voice names ("flite:slt", "espeak:en-us+m3", ...)."""
    return torch.tensor([zlib.crc32(v.encode()) % BUCKETS if v else UNNAMED for v in voices], dtype=torch.long)


class _Reverse(torch.autograd.Function):
    @staticmethod
    def forward(ctx, x, strength):
        ctx.strength = strength
        return x.view_as(x)

    @staticmethod
    def backward(ctx, grad):
        return -ctx.strength * grad, None


def reverse_gradient(x, strength):
    """The identity going forward; the gradient flowing back is multiplied by -strength."""
    return _Reverse.apply(x, strength)


class SpeakerHead(nn.Module):
    def __init__(self, encoder_dim, hidden=256):
        super().__init__()
        self.hidden = nn.Linear(encoder_dim, hidden)
        self.out = nn.Linear(hidden, BUCKETS)

    def forward(self, encoded, lengths):
        """encoded [B, T, D], frame lengths [B] -> class logits [B, BUCKETS] of the mean state.
        The means are standardised over the batch: what tells one voice from another is a small
        offset on a large state that every utterance shares, and a head fed the raw means stays
        near the voices' prior."""
        valid = (torch.arange(encoded.shape[1]).unsqueeze(0) < lengths.unsqueeze(1)).to(encoded.dtype)
        mean = (encoded * valid.unsqueeze(2)).sum(1) / valid.sum(1, keepdim=True).clamp(min=1)
        if mean.shape[0] > 1:
            mean = (mean - mean.mean(0)) / (mean.std(0) + 1e-5)
        return self.out(F.relu(self.hidden(mean)))


def adversary_loss(head, encoded, lengths, voices, strength):
    """Cross-entropy of the head on the named voices, with the encoder's gradient reversed; zero
    for a batch with none."""
    classes = speaker_classes(voices)
    logits = head(reverse_gradient(encoded, strength), lengths)
    if bool((classes == UNNAMED).all()):
        return 0.0 * logits.sum()
    return F.cross_entropy(logits, classes, ignore_index=UNNAMED)
