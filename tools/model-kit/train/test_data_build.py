#!/usr/bin/python3
"""Checks of the data build (not part of ctest): a program that times out, as every program
does when a paused build resumes, is run again rather than its utterance dropped; one that
never finishes still fails in the end. The GnuSpeech renderer gives every speaker its own
vocal tract and refuses parameters it does not know (needs `setup`). Renaming a vocabulary
piece keeps every identifier, and the shipped vocabulary has the renames.

    /usr/bin/python3 tools/model-kit/train/test_data_build.py
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402
import external  # noqa: E402
import voices  # noqa: E402

import numpy as np  # noqa: E402


class TimedOutPrograms(unittest.TestCase):
    def test_a_program_that_times_out_once_is_run_again(self):
        with tempfile.TemporaryDirectory() as tmp:
            marker = os.path.join(tmp, "ran")
            # Hangs on its first run only, as a program caught by a pause would.
            script = f'if [ -e "{marker}" ]; then echo done; else touch "{marker}"; exec sleep 30; fi'
            result = external.run(["sh", "-c", script], 0.5, capture_output=True)
            self.assertEqual(b"done\n", result.stdout)

    def test_a_program_that_never_finishes_fails_after_its_attempts(self):
        with tempfile.TemporaryDirectory() as tmp:
            count = os.path.join(tmp, "count")
            script = f'echo x >> "{count}"; exec sleep 30'
            with self.assertRaises(subprocess.TimeoutExpired):
                external.run(["sh", "-c", script], 0.3, attempts=3)
            with open(count) as f:
                self.assertEqual(3, len(f.read().split()))

    def test_a_failing_program_is_not_run_again(self):
        with tempfile.TemporaryDirectory() as tmp:
            count = os.path.join(tmp, "count")
            with self.assertRaises(subprocess.CalledProcessError):
                external.run(["sh", "-c", f'echo x >> "{count}"; exit 3'], 5)
            with open(count) as f:
                self.assertEqual(1, len(f.read().split()))


def spectral_centroid(x):
    spectrum = np.abs(np.fft.rfft(x))
    return float(np.sum(spectrum * np.arange(len(spectrum))) / np.sum(spectrum) * 8000 / len(spectrum))


@unittest.skipUnless(os.path.exists(voices.GNUSPEECH_PACKAGE), "GnuSpeech not installed (run setup)")
class GnuSpeechSpeakers(unittest.TestCase):
    TEXT = "she sells sea shells by the sea shore"

    def render(self, **voice):
        rng = np.random.default_rng(0)
        audio, _ = voices.gnuspeech_batch([self.TEXT], rng, vary=False, speaker=("m", voice, {}, {}))
        return audio[0]

    def test_a_shorter_vocal_tract_raises_the_formants(self):
        long_tract, short_tract = self.render(vocal_tract_length=18.5), self.render(vocal_tract_length=14.0)
        for x in (long_tract, short_tract):
            self.assertGreater(len(x), 16000)
            self.assertGreater(np.sqrt(np.mean(x ** 2)), 0.01)
        self.assertGreater(spectral_centroid(short_tract), 1.1 * spectral_centroid(long_tract))

    def test_drawn_speakers_are_rendered_and_named_by_sex(self):
        rng = np.random.default_rng(3)
        names = set()
        for _ in range(6):
            audio, name = voices.gnuspeech_batch(["one two three", "four five"], rng)
            self.assertEqual(2, len(audio))
            self.assertTrue(all(len(x) > 8000 for x in audio))
            names.add(name)
        self.assertEqual({"gnuspeech:f", "gnuspeech:m"}, names)

    def test_the_same_draws_give_the_same_samples(self):
        # A shard depends on its seed and index only: a rebuild must give the same audio.
        first, second = (voices.gnuspeech_batch([self.TEXT, self.TEXT], np.random.default_rng(7))[0]
                         for _ in range(2))
        for a, b in zip(first, second):
            np.testing.assert_array_equal(a, b)

    def test_an_unknown_parameter_is_an_error(self):
        with self.assertRaises(subprocess.CalledProcessError):
            self.render(vocal_tract_lenght=15.0)


SHIPPED_MODEL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                             "models", "medium-streaming-en")


class VocabularyRenames(unittest.TestCase):
    def test_renaming_keeps_identifiers_and_scores_and_refuses_a_clash(self):
        import sentencepiece as spm
        with tempfile.TemporaryDirectory() as tmp:
            text = os.path.join(tmp, "text.txt")
            with open(text, "w") as f:
                f.write("\n".join(["the meeting starts at nine", "we start the review",
                                   "the team meets on tuesday", "starting with the notes"] * 50))
            spm.SentencePieceTrainer.train(input=text, model_prefix=os.path.join(tmp, "m"),
                                           vocab_size=30, model_type="unigram", hard_vocab_limit=False,
                                           minloglevel=2)
            model = os.path.join(tmp, "m.model")
            before = spm.SentencePieceProcessor(model_file=model)
            ident = next(i for i in range(4, before.get_piece_size())
                         if before.id_to_piece(i).startswith("\u2581"))
            old = before.id_to_piece(ident)
            renamed = {old: old + "q"}
            self.assertTrue(corpus.rename_pieces(model, renamed))
            self.assertFalse(corpus.rename_pieces(model, renamed))
            after = spm.SentencePieceProcessor(model_file=model)
            self.assertEqual(after.id_to_piece(ident), old + "q")
            self.assertEqual(after.get_piece_size(), before.get_piece_size())
            for i in range(before.get_piece_size()):
                self.assertEqual(after.get_score(i), before.get_score(i))
                if i != ident:
                    self.assertEqual(after.id_to_piece(i), before.id_to_piece(i))
            with self.assertRaises(ValueError):
                corpus.rename_pieces(model, {old + "q": after.id_to_piece(ident + 1)})

    def test_the_shipped_vocabulary_has_the_renames_in_both_files(self):
        import sentencepiece as spm
        sp = spm.SentencePieceProcessor(model_file=os.path.join(SHIPPED_MODEL, "spm.model"))
        pieces = [sp.id_to_piece(i) for i in range(sp.get_piece_size())]
        entries = corpus.kit_vocab.read_tokenizer(os.path.join(SHIPPED_MODEL, "tokenizer.bin"))
        self.assertEqual([e.decode("utf-8") for e in entries[4:]], pieces[4:])
        for old, new in corpus.RENAMED_PIECES.items():
            self.assertNotIn(old, pieces)
            self.assertIn(new, pieces)


if __name__ == "__main__":
    unittest.main()
