#!/usr/bin/python3
"""Checks of the trainer (need torch and sentencepiece; not part of ctest): on a fixed set of
shards, a run stopped and resumed from its checkpoint ends with exactly the weights (and their
moving average) of an uninterrupted run of the same seed, with dropout too, and a second
uninterrupted run repeats the first; a run started from a widened model keeps its shape, and
a cool-down ends with a step that changes nothing; the exported model is the average; the
data stream reads past the half-written and damaged files a data build running beside it
leaves; a speaker adversary reverses its gradient into the encoder, leaves padding out, gives
a voice the same class in every process, learns at its own rate and resumes with its head; a
state's fingerprint tells two runs apart by everything a resumed run reads, and by nothing else.

    /usr/bin/python3 tools/model-kit/train/test_training.py
"""

import copy
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
WORDS = "the meeting starts at nine please send the notes to anna and ben before friday".split()


def write_shards(data_dir, count, seed=3):
    rng = np.random.default_rng(seed)
    os.makedirs(data_dir)
    for i in range(count):
        audio, texts = [], []
        voices = np.array(["flite:slt", "festival:kal", "espeak:en-us+m3"] * 2)
        for _ in range(6):
            seconds = rng.uniform(0.5, 1.2)
            t = np.arange(int(seconds * 16000)) / 16000
            tone = np.sin(2 * np.pi * rng.uniform(100, 300) * t) * rng.uniform(0.05, 0.3)
            audio.append((tone * 32767 * rng.uniform(0.5, 1, len(t))).astype(np.int16))
            texts.append(" ".join(rng.choice(WORDS, rng.integers(2, 6))))
        offsets = np.cumsum([0] + [len(a) for a in audio]).astype(np.int64)
        np.savez(os.path.join(data_dir, f"shard-{i:06d}.npz"), audio=np.concatenate(audio), offsets=offsets,
                 texts=np.array(texts), voices=voices)


def write_tokenizer(text_dir):
    import sentencepiece as spm
    os.makedirs(text_dir)
    corpus = os.path.join(text_dir, "corpus.txt")
    with open(corpus, "w") as f:
        f.write("\n".join(" ".join(WORDS[i:] + WORDS[:i]) for i in range(len(WORDS))) + "\n")
    spm.SentencePieceTrainer.train(input=corpus, model_prefix=os.path.join(text_dir, "spm"), vocab_size=32,
                                   model_type="unigram", pad_id=0, bos_id=1, eos_id=2, unk_id=3,
                                   minloglevel=2)


class Resume(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.data = os.path.join(cls.tmp.name, "data")
        cls.text = os.path.join(cls.tmp.name, "text")
        write_shards(cls.data, 8)
        write_tokenizer(cls.text)
        cls.port = 29600

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def train(self, ckpt, steps, *options):
        Resume.port += 1
        env = dict(os.environ, OMP_NUM_THREADS="1")
        subprocess.run([sys.executable, os.path.join(HERE, "train.py"), "--text", self.text, "--data", self.data,
                        "--ckpt", ckpt, "--seed", "5", "--procs", "2", "--threads", "1", "--shards", "8",
                        "--batch-seconds", "2.5", "--steps", str(steps), "--save-minutes", "1000",
                        "--log-every", "1000", "--keep-every", "2", "--port", str(Resume.port), *options],
                       check=True, env=env, stdout=subprocess.DEVNULL)
        return torch.load(os.path.join(ckpt, "last.pt"), map_location="cpu")

    def assert_same_weights(self, a, b):
        self.assertEqual(a["step"], b["step"])
        self.assertEqual(a["streams"], b["streams"])
        for weights in ("model", "ema"):
            for name, value in a[weights].items():
                self.assertTrue(torch.equal(value, b[weights][name]), f"{weights} {name}")

    def test_resumed_and_repeated_runs_end_with_the_same_weights(self):
        whole = self.train(os.path.join(self.tmp.name, "whole"), 6)
        again = self.train(os.path.join(self.tmp.name, "again"), 6)
        resumed_dir = os.path.join(self.tmp.name, "resumed")
        halfway = self.train(resumed_dir, 3)
        self.assertEqual(3, halfway["step"])
        self.assertNotEqual((0, 0, 0), tuple(halfway["streams"]["positions"][0]))
        resumed = self.train(resumed_dir, 6)
        self.assert_same_weights(whole, again)
        self.assert_same_weights(whole, resumed)
        sys.path.insert(0, HERE)
        import run_state
        self.assertEqual(run_state.fingerprint(whole), run_state.fingerprint(again))
        kept = [torch.load(os.path.join(d, "step-0000004.pt"), map_location="cpu")
                for d in (os.path.join(self.tmp.name, "whole"), resumed_dir)]
        self.assertEqual(4, kept[0]["step"])
        self.assert_same_weights(*kept)

    def test_the_exported_model_is_the_weight_average(self):
        sys.path.insert(0, HERE)
        import export
        ckpt = os.path.join(self.tmp.name, "average")
        state = self.train(ckpt, 3)
        net, _ = export.load(os.path.join(ckpt, "last.pt"))
        shipped = net.state_dict()
        moved = [name for name, value in state["model"].items() if not torch.equal(value, state["ema"][name])]
        self.assertTrue(moved)
        for name in moved:
            self.assertTrue(torch.equal(shipped[name], state["ema"][name]), name)

    def test_a_dropout_run_resumes_to_the_same_weights(self):
        whole = self.train(os.path.join(self.tmp.name, "drop-whole"), 4, "--dropout", "0.3")
        resumed_dir = os.path.join(self.tmp.name, "drop-resumed")
        self.train(resumed_dir, 2, "--dropout", "0.3")
        resumed = self.train(resumed_dir, 4)     # the checkpoint keeps its dropout
        self.assertEqual(0.3, resumed["config"]["dropout"])
        self.assert_same_weights(whole, resumed)
        plain = self.train(os.path.join(self.tmp.name, "drop-none"), 4)
        name = "encoder.layers.0.ff1.weight"
        self.assertFalse(torch.equal(whole["model"][name], plain["model"][name]))

    def test_a_speaker_adversary_run_resumes_with_its_head_and_only_with_it(self):
        whole_dir, resumed_dir = (os.path.join(self.tmp.name, d) for d in ("adv-whole", "adv-resumed"))
        whole = self.train(whole_dir, 4, "--adversary", "0.5")
        self.train(resumed_dir, 2, "--adversary", "0.5")
        resumed = self.train(resumed_dir, 4, "--adversary", "0.5")
        self.assert_same_weights(whole, resumed)
        for name, value in whole["speaker_head"].items():
            self.assertTrue(torch.equal(value, resumed["speaker_head"][name]), name)
        plain = self.train(os.path.join(self.tmp.name, "adv-none"), 4)
        self.assertNotIn("speaker_head", plain)
        name = "encoder.layers.0.ff1.weight"
        self.assertFalse(torch.equal(whole["model"][name], plain["model"][name]))
        with self.assertRaises(subprocess.CalledProcessError):      # its optimiser holds the head's state
            self.train(whole_dir, 6)

    def test_the_speaker_head_learns_at_its_own_rate(self):
        ckpt = os.path.join(self.tmp.name, "adv-still")
        end = self.train(ckpt, 4, "--adversary", "0.5", "--adversary-rate", "0")
        second = torch.load(os.path.join(ckpt, "step-0000002.pt"), map_location="cpu")
        for name, value in end["speaker_head"].items():
            self.assertTrue(torch.equal(value, second["speaker_head"][name]), name)
        name = "encoder.layers.0.ff1.weight"
        self.assertFalse(torch.equal(end["model"][name], second["model"][name]))

    def test_a_widened_start_keeps_its_shape_and_the_cool_down_ends_at_rest(self):
        sys.path.insert(0, HERE)
        import widen
        start = self.train(os.path.join(self.tmp.name, "narrow"), 3)
        wide_path = os.path.join(self.tmp.name, "wide.pt")
        torch.save(widen.widen(start, enc_ff=800), wide_path)
        ckpt = os.path.join(self.tmp.name, "cooled")
        end = self.train(ckpt, 6, "--init", wide_path, "--anneal-from", "3", "--anneal-steps", "2",
                         "--keep-every", "1")
        self.assertEqual(800, end["config"]["enc_ff"])
        self.assertEqual((800, 192), tuple(end["model"]["encoder.layers.0.ff1.weight"].shape))
        fourth, fifth = (torch.load(os.path.join(ckpt, f"step-000000{k}.pt"), map_location="cpu") for k in (4, 5))
        name = "encoder.layers.0.ff1.weight"
        self.assertFalse(torch.equal(fourth["model"][name], fifth["model"][name]))   # still learning at half rate
        for weight, value in fifth["model"].items():    # the last step had a rate of zero
            self.assertTrue(torch.equal(value, end["model"][weight]), weight)


class SpeakerAdversary(unittest.TestCase):
    def setUp(self):
        sys.path.insert(0, HERE)
        import speaker_adversary
        self.lib = speaker_adversary
        torch.manual_seed(0)
        self.head = speaker_adversary.SpeakerHead(8, hidden=16)
        self.encoded = torch.randn(3, 5, 8)
        self.lengths = torch.tensor([5, 3, 1])
        self.voices = ["flite:slt", "festival:kal", "flite:slt"]

    def gradients(self, strength):
        encoded = self.encoded.clone().requires_grad_(True)
        self.head.zero_grad()
        if strength is None:    # the plain classifier loss, nothing reversed
            logits = self.head(encoded, self.lengths)
            torch.nn.functional.cross_entropy(logits, self.lib.speaker_classes(self.voices)).backward()
        else:
            self.lib.adversary_loss(self.head, encoded, self.lengths, self.voices, strength).backward()
        return encoded.grad, [p.grad.clone() for p in self.head.parameters()]

    def test_the_encoder_gets_the_reversed_gradient_and_the_head_the_plain_one(self):
        plain, plain_head = self.gradients(None)
        reversed_, head = self.gradients(0.3)
        self.assertTrue(torch.allclose(reversed_, -0.3 * plain))
        self.assertGreater(float(plain.abs().sum()), 0)
        for a, b in zip(plain_head, head):
            self.assertTrue(torch.equal(a, b))

    def test_unnamed_voices_are_left_out(self):
        mixed = self.lib.adversary_loss(self.head, self.encoded, self.lengths, ["flite:slt", "", ""], 0.3)
        logits = self.head(self.encoded, self.lengths)
        first = torch.nn.functional.cross_entropy(logits[:1], self.lib.speaker_classes(["flite:slt"]))
        self.assertTrue(torch.isclose(first, mixed))
        none = self.lib.adversary_loss(self.head, self.encoded, self.lengths, ["", "", ""], 0.3)
        self.assertEqual(0.0, float(none))

    def test_padding_frames_do_not_count(self):
        padded = torch.cat([self.encoded, 100 * torch.randn(3, 4, 8)], dim=1)
        self.assertTrue(torch.allclose(self.head(self.encoded, self.lengths), self.head(padded, self.lengths)))

    def test_a_state_every_utterance_shares_does_not_count(self):
        shifted = self.encoded + 5 * torch.randn(1, 1, 8)
        self.assertTrue(torch.allclose(self.head(self.encoded, self.lengths), self.head(shifted, self.lengths),
                                       atol=1e-4))

    def test_every_process_gives_a_voice_the_same_class(self):
        code = ("import sys; sys.path.insert(0, sys.argv[1]); import speaker_adversary as s; "
                "print(s.speaker_classes(['flite:slt', 'espeak:en-us+m3', 'accented:ru-nsh']).tolist())")
        seen = {subprocess.run([sys.executable, "-c", code, HERE], env=dict(os.environ, PYTHONHASHSEED=seed),
                               capture_output=True, text=True, check=True).stdout for seed in ("1", "2")}
        self.assertEqual(1, len(seen))


class Fingerprint(unittest.TestCase):
    STATE = {"model": {"w": torch.ones(3)}, "ema": {"w": torch.full((3,), 0.5)}, "ema_decay": 0.999,
             "optimiser": {"state": {0: {"step": torch.tensor(4.0), "exp_avg": torch.zeros(3),
                                         "exp_avg_sq": torch.ones(3)}}, "param_groups": [{"lr": 1e-3}]},
             "step": 4, "audio_seconds": 10.0, "streams": {"seed": 1, "procs": 3, "positions": [(0, 1, 2)]},
             "train_seconds": 5.0}

    def test_a_resumed_run_reads_all_but_the_wall_clock(self):
        sys.path.insert(0, HERE)
        import run_state
        base = run_state.fingerprint(self.STATE)
        slower = dict(self.STATE, train_seconds=99.0)
        self.assertEqual(base, run_state.fingerprint(slower))

        def one_ulp(t):
            t[-1] = torch.nextafter(t[-1], torch.tensor(2.0))   # the last element: all bytes count
        changes = {
            "weight": lambda s: one_ulp(s["model"]["w"]),
            "average": lambda s: one_ulp(s["ema"]["w"]),
            "optimiser moment": lambda s: one_ulp(s["optimiser"]["state"][0]["exp_avg_sq"]),
            "learning rate": lambda s: s["optimiser"]["param_groups"][0].update(lr=2e-3),
            "step": lambda s: s.update(step=5),
            "stream position": lambda s: s["streams"].update(positions=[(0, 1, 3)]),
        }
        for name, change in changes.items():
            state = copy.deepcopy(self.STATE)
            change(state)
            self.assertNotEqual(base, run_state.fingerprint(state), name)


class ShardListing(unittest.TestCase):
    def test_half_written_and_damaged_shards_are_passed_over(self):
        import sentencepiece as spm
        sys.path.insert(0, HERE)
        from data import ShardStream
        with tempfile.TemporaryDirectory() as tmp:
            data, text = os.path.join(tmp, "data"), os.path.join(tmp, "text")
            write_shards(data, 2)
            write_tokenizer(text)
            whole = open(os.path.join(data, "shard-000001.npz"), "rb").read()
            for name, content in (("shard-000002.npz", whole[:len(whole) // 2]),      # damaged
                                  ("shard-000003.npz.tmp.npz", whole[:100]),          # an old builder's
                                  ("shard-000004.part", whole[:100])):                # being written
                with open(os.path.join(data, name), "wb") as f:
                    f.write(content)
            sp = spm.SentencePieceProcessor(model_file=os.path.join(text, "spm.model"))
            stream = ShardStream(data, sp, 0, 1, 7, 2.5)
            self.assertEqual(["shard-000000.npz", "shard-000001.npz", "shard-000002.npz"],
                             sorted(os.path.basename(p) for p in stream.my_shards(0)))
            batches = iter(stream)
            utterances = sum(len(next(batches)[1]) for _ in range(4))
            self.assertGreater(utterances, 0)


class Averaging(unittest.TestCase):
    def test_an_average_of_moving_averages_is_named_so_on_the_card(self):
        sys.path.insert(0, HERE)
        import pack
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for step, (weight, ema) in enumerate([(1.0, 3.0), (2.0, 5.0)], 1):
                paths.append(os.path.join(tmp, f"{step}.pt"))
                torch.save({"model": {"w": torch.tensor([weight])}, "ema": {"w": torch.tensor([ema])},
                            "config": {}, "step": step, "audio_seconds": 0.0, "train_seconds": 0.0}, paths[-1])
            for flags, value, words in ((["--moving-average"], 4.0, "moving averages of the weights"),
                                        ([], 1.5, "the average of the weights")):
                out = os.path.join(tmp, "out.pt")
                subprocess.run([sys.executable, os.path.join(HERE, "average.py"), *flags, out, *paths],
                               check=True, capture_output=True)
                state = torch.load(out)
                self.assertEqual(value, state["model"]["w"].item())
                self.assertIn(words + " at training steps 1, 2", pack.weights_text(state))


if __name__ == "__main__":
    unittest.main()
