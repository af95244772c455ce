"""The streaming recogniser in PyTorch, in two forms that compute the same function:

- whole-utterance training (`Recogniser.forward`): audio of whole 1,280-sample chunks ->
  encoder frames (banded self-attention) -> memory -> teacher-forced decoder; plus CTC
  logits on the encoder frames;
- the five streaming graphs the engine runs (`export.py` wraps the `*_step` methods).

Frontend: frames of hop 160 + 79 carried samples (239, Hann window), power spectrum
(256-point), mel filterbank, log, fixed normalisation; two causal convolutions of kernel 5
and stride 2 (their last four input columns carried between chunks), so an encoder frame is
40 ms and a chunk of 80 ms gives two. Encoder: `enc_layers` pre-norm layers, frame i seeing
frames i - left ... i + right with a learned relative bias; enc_layers * left <= 16 * depth,
so the engine's window (16 * depth frames of emitted context) reproduces whole-utterance
outputs exactly. Decoder: `depth` pre-norm layers (self-attention with a cache,
cross-attention over the memory, ReLU feed-forward), output tied to the token embedding.
"""

import math
from dataclasses import asdict, dataclass

import numpy as np
import torch
import torch.nn.functional as F
from torch import nn

RATE = 16000
CHUNK = 1280
CARRY = 79
HISTORY = 4
MASKED = -1e9


@dataclass
class Config:
    vocab_size: int = 1024
    mel_hop: int = 160
    n_fft: int = 256
    n_mels: int = 64            # d_model_frontend: conv1 input channels
    c1: int = 128
    c2: int = 192
    encoder_dim: int = 192
    enc_layers: int = 6
    enc_heads: int = 4
    enc_ff: int = 768
    left: int = 8
    right: int = 2
    decoder_dim: int = 256
    depth: int = 3              # decoder layers; the engine keeps 16 * depth frames of context
    nheads: int = 4
    dec_ff: int = 1024
    bos_id: int = 1
    eos_id: int = 2
    pad_id: int = 0
    dropout: float = 0.0        # on every residual branch while training; none in the graphs

    @property
    def head_dim(self):
        return self.decoder_dim // self.nheads

    @property
    def total_lookahead(self):
        return self.enc_layers * self.right

    @property
    def frame_samples(self):
        return self.mel_hop * 4

    def check(self):
        assert self.enc_layers * self.left <= 16 * self.depth, "encoder sees past the engine's window"
        assert CHUNK % self.frame_samples == 0 and (CHUNK // self.mel_hop) % 4 == 0
        return self

    def streaming_config(self):
        return dict(encoder_dim=self.encoder_dim, decoder_dim=self.decoder_dim, depth=self.depth,
                    nheads=self.nheads, head_dim=self.head_dim, vocab_size=self.vocab_size,
                    bos_id=self.bos_id, eos_id=self.eos_id, frame_len=self.frame_samples,
                    total_lookahead=self.total_lookahead, d_model_frontend=self.n_mels, c1=self.c1,
                    c2=self.c2, max_seq_len=448)

    def to_dict(self):
        return asdict(self)


def hz_to_mel(f):
    return 2595 * np.log10(1 + f / 700)


def mel_to_hz(m):
    return 700 * (10 ** (m / 2595) - 1)


def mel_matrix(n_fft, n_mels, lo=60.0, hi=7600.0):
    bins = n_fft // 2 + 1
    freqs = np.arange(bins) * RATE / n_fft
    points = mel_to_hz(np.linspace(hz_to_mel(lo), hz_to_mel(hi), n_mels + 2))
    m = np.zeros((bins, n_mels), np.float32)
    for j in range(n_mels):
        left, centre, right = points[j:j + 3]
        up = (freqs - left) / (centre - left)
        down = (right - freqs) / (right - centre)
        m[:, j] = np.maximum(0, np.minimum(up, down))
        if m[:, j].sum() == 0:   # narrower than a bin: take the nearest bin
            m[np.argmin(np.abs(freqs - centre)), j] = 1.0
    return m


def mel_centres(n_mels, lo=60.0, hi=7600.0):
    """The centre frequencies (Hz) of the mel bins."""
    return mel_to_hz(np.linspace(hz_to_mel(lo), hz_to_mel(hi), n_mels + 2)[1:-1])


def positions_reading(source, n_mels, lo=60.0, hi=7600.0):
    """Fractional mel-bin positions that read, for each bin, the frequency `source[bin]` (Hz)."""
    points = np.linspace(hz_to_mel(lo), hz_to_mel(hi), n_mels + 2)
    step = points[1] - points[0]
    positions = (hz_to_mel(np.clip(source, lo, hi)) - points[0]) / step - 1
    return np.clip(positions, 0, n_mels - 1).astype(np.float32)


def warped_mel_positions(n_mels, factor, lo=60.0, hi=7600.0, knee=4800.0):
    """Fractional mel-bin positions to read each bin from so that the spectrum's frequencies
    scale by `factor` (a longer or shorter vocal tract): a frequency f shows at f * factor
    up to the knee, and from there the scale eases back so that the top bin stays put."""
    centres = mel_centres(n_mels, lo, hi)
    knee_out = min(knee * factor, hi * 0.98)
    source = np.where(centres <= knee_out, centres / factor,
                      knee + (centres - knee_out) * (hi - knee) / (hi - knee_out))
    return positions_reading(source, n_mels, lo, hi)


def high_band_positions(n_mels, factor, knee=2500.0, lo=60.0, hi=7600.0):
    """Fractional mel-bin positions that leave the spectrum below `knee` as it is and stretch the
    part above it away from the knee by `factor` (above 1: higher, as a speaker whose sibilants
    and upper formants sit higher). Bins that would read beyond the top read the top bin."""
    centres = mel_centres(n_mels, lo, hi)
    source = np.where(centres <= knee, centres, knee + (centres - knee) / factor)
    return positions_reading(source, n_mels, lo, hi)


def sinusoids(positions, width):
    """[T] float positions -> [T, width] sin/cos code."""
    half = width // 2
    freq = torch.exp(-math.log(10000.0) * torch.arange(half, dtype=torch.float32) / half)
    angle = positions.to(torch.float32).unsqueeze(1) * freq.unsqueeze(0)
    return torch.cat([torch.sin(angle), torch.cos(angle)], dim=1)


class Frontend(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.c = c
        win = c.mel_hop + CARRY
        n = torch.arange(win, dtype=torch.float64)
        window = 0.5 - 0.5 * torch.cos(2 * math.pi * (n + 0.5) / win)
        k = torch.arange(c.n_fft // 2 + 1, dtype=torch.float64)
        angle = 2 * math.pi * n.unsqueeze(1) * k.unsqueeze(0) / c.n_fft
        self.register_buffer("dft_cos", (window.unsqueeze(1) * torch.cos(angle)).float())
        self.register_buffer("dft_sin", (window.unsqueeze(1) * torch.sin(angle)).float())
        self.register_buffer("mel", torch.from_numpy(mel_matrix(c.n_fft, c.n_mels)))
        self.register_buffer("feat_mean", torch.full((c.n_mels,), -9.0))
        self.register_buffer("feat_scale", torch.full((c.n_mels,), 0.25))
        self.conv1 = nn.Conv1d(c.n_mels, c.c1, 5, stride=2)
        self.conv2 = nn.Conv1d(c.c1, c.c2, 5, stride=2)
        self.proj = nn.Linear(c.c2, c.encoder_dim)
        self.norm = nn.LayerNorm(c.encoder_dim)

    def log_mel(self, frames):
        """[..., 239] windows -> [..., n_mels] normalised log mel energies."""
        re = frames @ self.dft_cos
        im = frames @ self.dft_sin
        energy = (re * re + im * im) @ self.mel
        return (torch.log(energy + 1e-6) - self.feat_mean) * self.feat_scale

    def head(self, h):
        return self.norm(self.proj(h.transpose(1, 2)))

    def forward(self, audio, spec_augment=None):
        """audio [B, N], N a multiple of 1280 -> features [B, N / 640, encoder_dim]."""
        c = self.c
        padded = F.pad(audio, (CARRY, 0))
        frames = padded.unfold(1, c.mel_hop + CARRY, c.mel_hop)
        mels = self.log_mel(frames).transpose(1, 2)            # [B, n_mels, T]
        if spec_augment is not None:
            mels = spec_augment(mels)
        h = F.relu(self.conv1(F.pad(mels, (HISTORY, 0))))
        h = F.relu(self.conv2(F.pad(h, (HISTORY, 0))))
        return self.head(h)

    def step(self, chunk, sample_buffer, sample_len, conv1_buffer, conv2_buffer, frame_count):
        c = self.c
        joined = torch.cat([sample_buffer, chunk], dim=1)      # [1, 79 + N]
        count = chunk.shape[1] // c.mel_hop
        index = (torch.arange(count) * c.mel_hop).unsqueeze(1) + torch.arange(c.mel_hop + CARRY).unsqueeze(0)
        frames = joined[0][index]                               # [count, 239]
        mels = self.log_mel(frames).transpose(0, 1).unsqueeze(0)
        ext1 = torch.cat([conv1_buffer, mels], dim=2)
        h = F.relu(self.conv1(ext1))
        ext2 = torch.cat([conv2_buffer, h], dim=2)
        h = F.relu(self.conv2(ext2))
        features = self.head(h)
        new_frames = torch.div(chunk.shape[1], c.frame_samples, rounding_mode="floor")
        return (features, joined[:, -CARRY:], torch.clamp(sample_len + chunk.shape[1], max=CARRY),
                ext1[:, :, -HISTORY:], ext2[:, :, -HISTORY:], frame_count + new_frames)


class Attention(nn.Module):
    def __init__(self, width, heads, kv_width=None):
        super().__init__()
        self.heads, self.head_dim = heads, width // heads
        self.q = nn.Linear(width, width)
        self.k = nn.Linear(kv_width or width, width)
        self.v = nn.Linear(kv_width or width, width)
        self.o = nn.Linear(width, width)

    def split(self, x):
        b, t, _ = x.shape
        return x.reshape(b, t, self.heads, self.head_dim).transpose(1, 2)

    def attend(self, q, k, v, bias):
        scores = (q @ k.transpose(2, 3)) / math.sqrt(self.head_dim) + bias
        out = torch.softmax(scores, dim=-1) @ v
        b, h, t, d = out.shape
        return self.o(out.transpose(1, 2).reshape(b, t, h * d))


class EncoderLayer(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.ln1 = nn.LayerNorm(c.encoder_dim)
        self.att = Attention(c.encoder_dim, c.enc_heads)
        self.rel = nn.Parameter(torch.zeros(c.enc_heads, c.left + c.right + 1))
        self.ln2 = nn.LayerNorm(c.encoder_dim)
        self.ff1 = nn.Linear(c.encoder_dim, c.enc_ff)
        self.ff2 = nn.Linear(c.enc_ff, c.encoder_dim)
        self.drop = nn.Dropout(c.dropout)

    def forward(self, x, band, table_index, key_mask):
        h = self.ln1(x)
        a = self.att
        bias = self.rel[:, table_index].unsqueeze(0) + band + key_mask
        x = x + self.drop(a.attend(a.split(a.q(h)), a.split(a.k(h)), a.split(a.v(h)), bias))
        return x + self.drop(self.ff2(F.relu(self.ff1(self.ln2(x)))))


class Encoder(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.c = c
        self.layers = nn.ModuleList(EncoderLayer(c) for _ in range(c.enc_layers))
        self.norm = nn.LayerNorm(c.encoder_dim)

    def forward(self, x, lengths=None):
        c = self.c
        t = x.shape[1]
        frames = torch.arange(t)
        rel = frames.unsqueeze(0) - frames.unsqueeze(1)          # key - query
        allowed = (rel >= -c.left) & (rel <= c.right)
        band = torch.where(allowed, torch.zeros((), dtype=x.dtype), torch.full((), MASKED, dtype=x.dtype))
        table_index = torch.clamp(rel + c.left, 0, c.left + c.right)
        if lengths is None:
            key_mask = torch.zeros((), dtype=x.dtype)
        else:
            valid = frames.unsqueeze(0) < lengths.unsqueeze(1)
            key_mask = torch.where(valid, 0.0, MASKED).to(x.dtype)[:, None, None, :]
        for layer in self.layers:
            x = layer(x, band, table_index, key_mask)
        return self.norm(x)


class Adapter(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.proj = nn.Linear(c.encoder_dim, c.decoder_dim)
        self.width = c.decoder_dim

    def forward(self, encoded, pos_offset):
        positions = torch.arange(encoded.shape[1]) + pos_offset
        return self.proj(encoded) + sinusoids(positions, self.width).to(encoded.dtype).unsqueeze(0)


class CrossKV(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.c = c
        self.norm = nn.LayerNorm(c.decoder_dim)
        self.k = nn.Linear(c.decoder_dim, c.decoder_dim * c.depth)
        self.v = nn.Linear(c.decoder_dim, c.decoder_dim * c.depth)

    def forward(self, memory):
        """[B, M, decoder_dim] -> k, v [depth, B, nheads, M, head_dim]."""
        c = self.c
        m = self.norm(memory)
        b, t, _ = m.shape

        def heads(x):
            return x.reshape(b, t, c.depth, c.nheads, c.head_dim).permute(2, 0, 3, 1, 4)
        return heads(self.k(m)), heads(self.v(m))


class DecoderLayer(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.ln1 = nn.LayerNorm(c.decoder_dim)
        self.self_att = Attention(c.decoder_dim, c.nheads)
        self.ln2 = nn.LayerNorm(c.decoder_dim)
        self.cq = nn.Linear(c.decoder_dim, c.decoder_dim)
        self.co = nn.Linear(c.decoder_dim, c.decoder_dim)
        self.ln3 = nn.LayerNorm(c.decoder_dim)
        self.ff1 = nn.Linear(c.decoder_dim, c.dec_ff)
        self.ff2 = nn.Linear(c.dec_ff, c.decoder_dim)
        self.drop = nn.Dropout(c.dropout)

    def forward(self, x, k_cache, v_cache, self_bias, k_cross, v_cross, cross_bias):
        """k_cache/v_cache: [B, H, S, hd] (S may be 0). Returns x and the extended caches."""
        a = self.self_att
        h = self.ln1(x)
        k = torch.cat([k_cache, a.split(a.k(h))], dim=2)
        v = torch.cat([v_cache, a.split(a.v(h))], dim=2)
        x = x + self.drop(a.attend(a.split(a.q(h)), k, v, self_bias))
        q = a.split(self.cq(self.ln2(x)))
        scores = (q @ k_cross.transpose(2, 3)) / math.sqrt(a.head_dim) + cross_bias
        out = torch.softmax(scores, dim=-1) @ v_cross
        b, hh, t, d = out.shape
        x = x + self.drop(self.co(out.transpose(1, 2).reshape(b, t, hh * d)))
        return x + self.drop(self.ff2(F.relu(self.ff1(self.ln3(x))))), k, v


class Decoder(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.c = c
        self.embed = nn.Embedding(c.vocab_size, c.decoder_dim)
        nn.init.normal_(self.embed.weight, std=c.decoder_dim ** -0.5)
        self.layers = nn.ModuleList(DecoderLayer(c) for _ in range(c.depth))
        self.norm = nn.LayerNorm(c.decoder_dim)
        self.out_bias = nn.Parameter(torch.zeros(c.vocab_size))

    def forward(self, tokens, k_self, v_self, k_cross, v_cross, cross_bias):
        """tokens [B, T]; k_self/v_self [depth, B, H, S, hd]; k_cross/v_cross [depth, B, H, M, hd]."""
        c = self.c
        t = tokens.shape[1]
        s = k_self.shape[3]
        positions = torch.arange(t) + s
        x = self.embed(tokens) * math.sqrt(c.decoder_dim) * 0.2 + sinusoids(positions, c.decoder_dim).to(
            k_cross.dtype).unsqueeze(0)
        keys = torch.arange(t + s)
        allowed = keys.unsqueeze(0) <= positions.unsqueeze(1)
        self_bias = torch.where(allowed, 0.0, MASKED).to(k_cross.dtype)
        ks, vs = [], []
        for i, layer in enumerate(self.layers):
            x, k, v = layer(x, k_self[i], v_self[i], self_bias, k_cross[i], v_cross[i], cross_bias)
            ks.append(k)
            vs.append(v)
        logits = self.norm(x) @ self.embed.weight.t() + self.out_bias
        return logits, torch.stack(ks), torch.stack(vs)


class Recogniser(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.c = c.check()
        self.frontend = Frontend(c)
        self.encoder = Encoder(c)
        self.adapter = Adapter(c)
        self.cross_kv = CrossKV(c)
        self.decoder = Decoder(c)
        self.ctc = nn.Linear(c.encoder_dim, c.vocab_size)

    def encode(self, audio, audio_lengths=None, spec_augment=None):
        """audio [B, N] -> encoded [B, T, encoder_dim], frame lengths [B]."""
        features = self.frontend(audio, spec_augment)
        lengths = None
        if audio_lengths is not None:
            lengths = torch.div(audio_lengths, self.c.frame_samples, rounding_mode="floor")
        return self.encoder(features, lengths), lengths

    def empty_cache(self, batch, dtype):
        c = self.c
        return torch.zeros(c.depth, batch, c.nheads, 0, c.head_dim, dtype=dtype)

    def forward(self, audio, audio_lengths, tokens_in, spec_augment=None, keep_encoded=False):
        """Teacher forcing: logits [B, T, V] for tokens_in (starting with <s>), CTC log-probs
        [T_enc, B, V] and encoder frame lengths; with keep_encoded, the encoder states too."""
        encoded, lengths = self.encode(audio, audio_lengths, spec_augment)
        memory = self.adapter(encoded, 0)
        k_cross, v_cross = self.cross_kv(memory)
        frames = torch.arange(encoded.shape[1])
        valid = frames.unsqueeze(0) < lengths.unsqueeze(1)
        cross_bias = torch.where(valid, 0.0, MASKED).to(audio.dtype)[:, None, None, :]
        empty = self.empty_cache(audio.shape[0], audio.dtype)
        logits, _, _ = self.decoder(tokens_in, empty, empty, k_cross, v_cross, cross_bias)
        ctc = F.log_softmax(self.ctc(encoded), dim=-1).transpose(0, 1)
        if keep_encoded:
            return logits, ctc, lengths, encoded
        return logits, ctc, lengths

    @torch.no_grad()
    def greedy(self, audio, max_tokens_per_second=10.0, limit=256):
        """Whole-utterance greedy decoding of one utterance [N] (N a multiple of 1280), with the
        engine's budget. Returns token ids after <s>, ending with </s> when one was chosen."""
        c = self.c
        encoded, _ = self.encode(audio.unsqueeze(0))
        k_cross, v_cross = self.cross_kv(self.adapter(encoded, 0))
        budget = math.ceil(audio.shape[0] / RATE * max_tokens_per_second)
        k_self = v_self = self.empty_cache(1, audio.dtype)
        token, out = c.bos_id, []
        zero = torch.zeros(())
        for _ in range(min(budget, limit)):
            logits, k_self, v_self = self.decoder(torch.tensor([[token]]), k_self, v_self, k_cross, v_cross, zero)
            token = int(torch.argmax(logits[0, -1]))
            out.append(token)
            if token == c.eos_id:
                break
        return out
