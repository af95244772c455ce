#!/usr/bin/python3
"""Checks of the training model (need torch; not part of ctest, which runs without it):

- whole-model gradients in float32 agree with float64 (Debian's torch 1.13 computes wrong
  gradients for some operator patterns; this catches a model that uses one);
- the streaming pieces the exported graphs wrap reproduce whole-utterance training: chunked
  frontend with carried buffers, the engine's windowed encoder, the cached decoder;
- the exported graphs have the engine's input and output names;
- the vocal-tract warp of the training augmentation moves formants the right way;
- a widened model computes what it computed before, and its new units can learn.

    /usr/bin/python3 tools/model-kit/train/test_model.py
"""

import os
import sys
import tempfile
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model as model_lib  # noqa: E402
from model import CARRY, CHUNK, HISTORY  # noqa: E402

SMALL = dict(vocab_size=64, n_mels=16, c1=24, c2=32, encoder_dim=32, enc_layers=3, enc_heads=2, enc_ff=48,
             left=4, right=1, decoder_dim=32, depth=1, nheads=2, dec_ff=48)


def small_model(seed=0, **overrides):
    torch.manual_seed(seed)
    net = model_lib.Recogniser(model_lib.Config(**dict(SMALL, **overrides)))
    with torch.no_grad():   # random relative biases, so that a wrong table index shows
        for layer in net.encoder.layers:
            layer.rel.normal_()
    return net.eval()


def speech_like(n, seed=1):
    g = torch.Generator().manual_seed(seed)
    t = torch.arange(n) / 16000
    return (0.3 * torch.sin(2 * 3.14159 * (200 + 800 * t) * t) * torch.rand(n, generator=g) +
            0.02 * torch.randn(n, generator=g))


class GradientCheck(unittest.TestCase):
    def test_float32_gradients_match_float64(self):
        net32 = small_model()
        net32.train()
        net64 = small_model().double()
        net64.train()
        audio = torch.stack([speech_like(CHUNK * 12, 1), speech_like(CHUNK * 12, 2)])
        lengths = torch.tensor([CHUNK * 12, CHUNK * 8])
        tokens = torch.tensor([[1, 5, 9, 12, 7], [1, 33, 4, 0, 0]])
        targets = torch.tensor([[5, 9, 12, 7, 2], [33, 4, 2, -100, -100]])
        for net, dtype in ((net32, torch.float32), (net64, torch.float64)):
            logits, ctc, frames = net(audio.to(dtype), lengths, tokens)
            loss = torch.nn.functional.cross_entropy(logits.reshape(-1, 64), targets.reshape(-1), ignore_index=-100)
            ctc_loss = torch.nn.functional.ctc_loss(ctc, torch.tensor([5, 9, 12, 7, 33, 4]), frames,
                                                    torch.tensor([4, 2]), zero_infinity=True)
            (loss + 0.3 * ctc_loss).backward()
        overall = torch.cat([p.grad.flatten() for p in net64.parameters()]).norm().item()
        for (name, p32), p64 in zip(net32.named_parameters(), net64.parameters()):
            g32, g64 = p32.grad.double(), p64.grad
            self.assertTrue(torch.isfinite(g32).all(), name)
            # Relative to the parameter's own gradient, or to a small share of the whole
            # gradient for parameters whose gradient is zero in exact arithmetic (key biases).
            scale = max(g64.norm().item(), 1e-4 * overall)
            self.assertLess((g32 - g64).norm().item() / scale, 1e-3, name)


class StreamingParity(unittest.TestCase):
    def test_chunked_frontend_matches_whole_audio(self):
        net = small_model()
        c = net.c
        audio = speech_like(CHUNK * 9)
        with torch.no_grad():
            whole = net.frontend(audio.unsqueeze(0))[0]
            samples, count = torch.zeros(1, CARRY), torch.zeros(1, dtype=torch.long)
            conv1, conv2 = torch.zeros(1, c.n_mels, HISTORY), torch.zeros(1, c.c1, HISTORY)
            frames = torch.zeros(1, dtype=torch.long)
            pieces, at = [], 0
            for size in (CHUNK, CHUNK * 3, CHUNK, CHUNK * 2, CHUNK * 2):   # the engine may pass any multiple
                out = net.frontend.step(audio[at:at + size].unsqueeze(0), samples, count, conv1, conv2, frames)
                features, samples, count, conv1, conv2, frames = out
                pieces.append(features[0])
                at += size
        self.assertEqual(int(frames), whole.shape[0])
        self.assertEqual(int(count), CARRY)
        torch.testing.assert_close(torch.cat(pieces), whole, atol=2e-5, rtol=1e-4)

    def test_windowed_encoder_matches_whole_utterance(self):
        """The engine's encode: each call runs the encoder over 16 * depth emitted frames plus
        every frame not yet emitted and keeps the stable ones (all of them when final)."""
        net = small_model(depth=1, left=5, enc_layers=3)   # 3 * 5 = 15 <= 16 * 1
        c = net.c
        features = torch.randn(1, 70, c.encoder_dim)
        with torch.no_grad():
            whole = net.encoder(features)[0]
            emitted, out = 0, []
            for total, final in ((9, False), (13, False), (31, False), (32, False), (55, False), (70, True)):
                stable = total if final else max(0, total - c.total_lookahead)
                if stable <= emitted:
                    continue
                start = max(0, emitted - 16 * c.depth)
                window = net.encoder(features[:, start:total])[0]
                out.append(window[emitted - start:stable - start])
                emitted = stable
        torch.testing.assert_close(torch.cat(out), whole, atol=1e-5, rtol=1e-5)

    def test_cached_decoder_matches_teacher_forcing(self):
        net = small_model()
        audio = speech_like(CHUNK * 10).unsqueeze(0)
        tokens = torch.tensor([[1, 7, 3, 22, 9, 40]])
        with torch.no_grad():
            encoded, _ = net.encode(audio)
            k_cross, v_cross = net.cross_kv(net.adapter(encoded, 0))
            empty = net.empty_cache(1, torch.float32)
            zero = torch.zeros(())
            whole, _, _ = net.decoder(tokens, empty, empty, k_cross, v_cross, zero)
            k, v, steps = empty, empty, []
            for pos in range(tokens.shape[1]):
                logits, k, v = net.decoder(tokens[:, pos:pos + 1], k, v, k_cross, v_cross, zero)
                steps.append(logits[0, -1])
        torch.testing.assert_close(torch.stack(steps), whole[0], atol=1e-5, rtol=1e-5)

    def test_adapter_offsets_continue_positions(self):
        net = small_model()
        encoded = torch.randn(1, 12, net.c.encoder_dim)
        with torch.no_grad():
            whole = net.adapter(encoded, 0)
            parts = torch.cat([net.adapter(encoded[:, :5], torch.tensor([0])),
                               net.adapter(encoded[:, 5:], torch.tensor([5]))], dim=1)
        torch.testing.assert_close(parts, whole)


class FrequencyWarp(unittest.TestCase):
    def test_formants_move_with_the_factor_and_the_edges_stay(self):
        from train import warp_frequencies
        bins = 64
        formant = torch.exp(-0.5 * ((torch.arange(bins, dtype=torch.float32) - 30) / 1.5) ** 2)
        mels = formant.unsqueeze(1).repeat(1, 5)
        self.assertTrue(torch.allclose(warp_frequencies(mels, 1.0), mels, atol=1e-5))
        for factor, direction in ((1.1, 1), (0.9, -1)):
            warped = warp_frequencies(mels, factor)
            moved = int(warped[:, 0].argmax()) - 30
            with self.subTest(factor=factor):
                self.assertEqual(direction, 1 if moved > 0 else -1 if moved < 0 else 0)
                self.assertGreaterEqual(abs(moved), 2)
                self.assertAlmostEqual(float(warped[-1, 0]), float(mels[-1, 0]), places=5)

    def test_high_band_warp_moves_only_what_lies_above_the_knee(self):
        from train import warp_high_band
        bins = 64
        centres = model_lib.mel_centres(bins)
        low, high = int(np.argmin(abs(centres - 1000))), int(np.argmin(abs(centres - 5000)))
        ramp = torch.arange(bins, dtype=torch.float32)

        def peak(at):
            return torch.exp(-0.5 * ((ramp - at) / 1.5) ** 2).unsqueeze(1).repeat(1, 3)
        self.assertTrue(torch.allclose(warp_high_band(peak(high), 1.0), peak(high), atol=1e-5))
        for factor, direction in ((1.15, 1), (0.85, -1)):
            with self.subTest(factor=factor):
                self.assertTrue(torch.allclose(warp_high_band(peak(low), factor), peak(low), atol=1e-5))
                moved = int(warp_high_band(peak(high), factor)[:, 0].argmax()) - high
                self.assertEqual(direction, 1 if moved > 0 else -1 if moved < 0 else 0)


class Export(unittest.TestCase):
    def test_graphs_have_the_engine_names(self):
        import onnx
        import export
        net = small_model()
        expected = {
            "frontend": (["audio_chunk", "sample_buffer", "sample_len", "conv1_buffer", "conv2_buffer", "frame_count"],
                         ["features", "sample_buffer_out", "sample_len_out", "conv1_buffer_out", "conv2_buffer_out",
                          "frame_count_out"]),
            "encoder": (["features"], ["encoded"]),
            "adapter": (["encoded", "pos_offset"], ["memory"]),
            "cross_kv": (["memory"], ["k_cross", "v_cross"]),
            "decoder_kv": (["token", "k_self", "v_self", "out_k_cross", "out_v_cross"],
                           ["logits", "out_k_self", "out_v_self"]),
        }
        with tempfile.TemporaryDirectory() as tmp, torch.no_grad():
            export.export_graphs(net, tmp)
            for name, (inputs, outputs) in expected.items():
                graph = onnx.load(os.path.join(tmp, name + ".onnx")).graph
                self.assertEqual([i.name for i in graph.input], inputs, name)
                self.assertEqual([o.name for o in graph.output], outputs, name)
            config = open(os.path.join(tmp, "streaming_config.json")).read()
            self.assertIn('"total_lookahead": 3', config)
            self.assertIn('"d_model_frontend": 16', config)


class Widen(unittest.TestCase):
    def test_widened_model_computes_the_same_and_its_new_units_learn(self):
        import widen
        net = small_model()
        state = {"model": net.state_dict(), "ema": net.state_dict(), "config": net.c.to_dict(), "step": 7}
        wider = widen.widen(state, enc_ff=80, dec_ff=96, seed=3)
        self.assertEqual((wider["config"]["enc_ff"], wider["config"]["dec_ff"], wider["step"]), (80, 96, 7))
        grown = model_lib.Recogniser(model_lib.Config(**wider["config"]))
        grown.load_state_dict(wider["model"])
        grown.eval()
        for name, value in wider["ema"].items():
            self.assertTrue(torch.equal(value, wider["model"][name]), name)
        audio = speech_like(CHUNK * 6).unsqueeze(0)
        lengths = torch.tensor([CHUNK * 6])
        tokens = torch.tensor([[1, 5, 9, 12]])
        with torch.no_grad():
            before = net(audio, lengths, tokens)
        after = grown(audio, lengths, tokens)
        for a, b in zip(before[:2], after[:2]):
            self.assertTrue(torch.allclose(a, b, atol=1e-5))
        after[0].square().sum().backward()
        for layer in list(grown.encoder.layers) + list(grown.decoder.layers):
            self.assertGreater(layer.ff2.weight.grad[:, 48:].abs().sum().item(), 0)
            self.assertGreater(layer.ff1.weight[48:].abs().sum().item(), 0)
        with self.assertRaises(ValueError):
            widen.widen(state, enc_ff=40)


if __name__ == "__main__":
    unittest.main()
