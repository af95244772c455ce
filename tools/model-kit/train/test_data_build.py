#!/usr/bin/python3
"""Checks of the data build (not part of ctest): a program that times out, as every program
does when a paused build resumes, is run again rather than its utterance dropped; one that
never finishes still fails in the end. The GnuSpeech renderer gives every speaker its own
vocal tract and refuses parameters it does not know (needs `setup`). The foreign voices read
English in phones they have, at the pitch and pace drawn. Reshaping a vocal tract moves each
formant by its own factor and keeps pitch and timing. Renaming a vocabulary
piece keeps every identifier, and the shipped vocabulary has the renames.

    /usr/bin/python3 tools/model-kit/train/test_data_build.py
"""

import os
import re
import subprocess
import sys
import shutil
import tempfile
import unittest
import unittest.mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accented_voices  # noqa: E402
import augment  # noqa: E402
import build_data  # noqa: E402
import catalan_voice  # noqa: E402
import corpus  # noqa: E402
import external  # noqa: E402
import pronunciation  # noqa: E402
import voices  # noqa: E402

import numpy as np  # noqa: E402
from scipy.signal import lfilter, welch  # noqa: E402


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


def median_pitch(x, rate=16000):
    """Median fundamental frequency (Hz) of the clearly voiced 40 ms frames, by autocorrelation."""
    found = []
    lo, hi = rate // 400, rate // 60
    for start in range(0, len(x) - 640, 320):
        frame = x[start:start + 640] - np.mean(x[start:start + 640])
        ac = np.correlate(frame, frame, "full")[639:]
        if ac[0] <= 0:
            continue
        lag = lo + int(np.argmax(ac[lo:hi]))
        if ac[lag] > 0.6 * ac[0]:
            found.append(rate / lag)
    return float(np.median(found))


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


class BuilderAndFullDisk(unittest.TestCase):
    def test_the_builder_stops_with_a_message_before_the_disk_is_full(self):
        with tempfile.TemporaryDirectory() as tmp:
            text, out = os.path.join(tmp, "text"), os.path.join(tmp, "data")
            os.makedirs(text)
            with open(os.path.join(text, "sentences.txt"), "w") as f:
                f.write("the first sentence\nthe second sentence\n")
            with open(os.path.join(text, "split.json"), "w") as f:
                f.write('{"heldout": 0}')
            saved = build_data.MIN_FREE_BYTES
            build_data.MIN_FREE_BYTES = shutil.disk_usage(tmp).total + 1
            self.addCleanup(setattr, build_data, "MIN_FREE_BYTES", saved)
            argv = ["build_data.py", "--text", text, "--out", out, "--shards", "3", "--jobs", "1"]
            with unittest.mock.patch.object(sys, "argv", argv), self.assertRaises(SystemExit) as stop:
                build_data.main()
            self.assertIn("GiB free", str(stop.exception.code))
            self.assertEqual([], os.listdir(out))


class Accents(unittest.TestCase):
    """Some utterances are said with an accent: a few phones swapped, the words the same."""

    def festival_segments(self, voice_function, accent):
        with tempfile.TemporaryDirectory() as tmp:
            script = os.path.join(tmp, "s.scm")
            with open(script, "w") as f:
                f.write(f"({voice_function})\n" + pronunciation.festival_hook() +
                        pronunciation.festival_accent(accent, np.random.default_rng(0)) + "\n"
                        '(set! u (utt.synth (Utterance Text "the cat sat on a mat")))\n'
                        "(mapcar (lambda (s) (format t \"%s \" (item.name s))) (utt.relation.items u 'Segment))\n")
            return subprocess.run(["festival", "-b", script], capture_output=True, text=True, check=True).stdout.split()

    def test_festival_says_the_swapped_phones_after_each_voice_sets_its_own_hooks(self):
        for voice in ("voice_kal_diphone", "voice_cmu_us_slt_arctic_hts"):
            plain = self.festival_segments(voice, None)
            self.assertEqual(3, plain.count("ae"), voice)
            accented = self.festival_segments(voice, ({"ae": "aa", "s": "sh"}, 1.0))
            self.assertEqual([{"ae": "aa", "s": "sh"}.get(p, p) for p in plain], accented, voice)
            self.assertEqual(plain, self.festival_segments(voice, ({"ae": "aa"}, 0.0)), voice)

    def test_espeak_mnemonics_split_into_phonemes_and_an_accent_swaps_whole_ones(self):
        line = "aI T'O:t Si: had dZ'Vst b,In In a# b'ad m'u:d fO@ T'3:t#i j'i@3z"
        tokens = pronunciation.espeak_tokens(line)
        self.assertEqual(line, "".join(tokens))
        for whole in ("aI", "O:", "dZ", "3:", "i@3", "a#", "O@"):
            self.assertIn(whole, tokens)
        accent = ({"I": "i:", "T": "t", "a": "E"}, 1.0)
        self.assertEqual("[[aI t'O:t Si: hEd dZ'Vst b,i:n i:n a# b'Ed m'u:d fO@ t'3:t#i j'i@3z _: h@l'oU]]",
                         pronunciation.espeak_accented(line + "\n" + "h@l'oU\n", accent, np.random.default_rng(0)))

    def test_accents_are_drawn_for_the_share_and_swap_only_their_phones(self):
        rng = np.random.default_rng(5)
        drawn = [pronunciation.draw_accent(rng, pronunciation.RADIO_RULES) for _ in range(2000)]
        accents = [a for a in drawn if a is not None]
        self.assertAlmostEqual(pronunciation.SHARE, len(accents) / len(drawn), delta=0.03)
        for swaps, probability in accents:
            self.assertTrue(pronunciation.RULES_PER_ACCENT[0] <= len(swaps) <= pronunciation.RULES_PER_ACCENT[1])
            self.assertTrue(all(new in pronunciation.RADIO_RULES[old] for old, new in swaps.items()))
        phones = ["pau", "dh", "ax", "k", "ae", "t", "pau"] * 200
        said = pronunciation.apply(phones, ({"ae": "eh", "t": "dx"}, 0.5), np.random.default_rng(1))
        changed = [(a, b) for a, b in zip(phones, said) if a != b]
        self.assertEqual({("ae", "eh"), ("t", "dx")}, set(changed))
        self.assertAlmostEqual(0.5, len(changed) / 400, delta=0.07)
        self.assertEqual(phones, pronunciation.apply(phones, None, rng))

    def test_every_phone_an_accent_says_is_one_every_voice_can_say(self):
        with open("/usr/share/festival/radio_phones.scm") as f:
            radio = set(re.findall(r"^\s*\(([a-z]+)\s", f.read(), re.M))
        for old, news in pronunciation.RADIO_RULES.items():
            for phone in [old] + news:
                self.assertIn(phone, radio)
                for lang, table in accented_voices.CANDIDATES.items():
                    self.assertIn(phone, table, lang)
        for old, news in pronunciation.ESPEAK_RULES.items():
            for phone in [old] + news:
                self.assertEqual([phone], pronunciation.espeak_tokens(phone))

    def test_the_festival_voices_of_the_training_mix_say_their_accent(self):
        texts = ["the cat sat on a mat"]
        for voice in ("kal", "slt-hts"):
            said = {}
            for name, accent in (("none", None), ("accent", ({"ae": "aa"}, 1.0))):
                with unittest.mock.patch.object(pronunciation, "draw_accent", return_value=accent):
                    said[name] = voices.festival_batch(voice, texts, np.random.default_rng(0), vary=False,
                                                       accents=True)[0]
            plain = voices.festival_batch(voice, texts, np.random.default_rng(0), vary=False)[0]
            np.testing.assert_array_equal(plain, said["none"])
            self.assertFalse(len(plain) == len(said["accent"]) and np.allclose(plain, said["accent"]), voice)

    def test_an_accented_rendering_is_the_same_for_the_same_draws(self):
        texts = ["the call starts at six fifteen", "please check the number and dial again"]
        for voice in ("festival:kal", "espeak:en-us", "accented:it-pc"):
            first = voices.render(voice, texts, np.random.default_rng(4), accents=True)
            again = voices.render(voice, texts, np.random.default_rng(4), accents=True)
            for (a, _), (b, _) in zip(first, again):
                self.assertGreater(len(a), 8000, voice)
                np.testing.assert_array_equal(a, b)


class AccentedPhoneChoice(unittest.TestCase):
    """English phones become a foreign voice's phones without asking it for diphones it lacks."""

    def setUp(self):
        accented_voices.VOICES["test-cs"] = ("voice_none", "", "cs", (100, 100))
        accented_voices.VOICES["test-it"] = ("voice_none", "", "it", (100, 100))
        accented_voices.VOICES["test-hi"] = ("voice_none", "", "hi", (100, 100))
        self.addCleanup(accented_voices.VOICES.pop, "test-hi")
        self.addCleanup(accented_voices.VOICES.pop, "test-cs")
        self.addCleanup(accented_voices.VOICES.pop, "test-it")
        self.addCleanup(accented_voices._indexes.clear)
        self.addCleanup(accented_voices._phones.clear)

    def choose(self, voice, index, segments):
        accented_voices._indexes[voice] = set(index)
        accented_voices._phones.pop(voice, None)
        return accented_voices.choose(voice, segments)

    def test_a_missing_diphone_is_avoided_when_another_phone_has_one(self):
        segments = [("pau", False), ("b", False), ("ae", True), ("d", False), ("pau", False)]
        with_final_d = ["#-b", "b-e", "e-d", "d-#", "e-t", "t-#"]
        self.assertEqual([["#"], ["b"], ["e"], ["d"], ["#"]], self.choose("test-cs", with_final_d, segments))
        without = [d for d in with_final_d if d != "d-#"]
        self.assertEqual([["#"], ["b"], ["e"], ["t"], ["#"]], self.choose("test-cs", without, segments))

    def test_a_phone_can_become_two_and_stress_picks_the_stressed_vowel(self):
        index = ["#-a1", "a1-i", "i-#", "#-a", "a-i", "#-e", "e-i", "e-#"]
        # "eye" stressed: ay -> a1 i; the stressed vowel's diphones exist, so it is preferred.
        self.assertEqual([["#"], ["a1", "i"], ["#"]],
                         self.choose("test-it", index, [("pau", False), ("ay", True), ("pau", False)]))
        self.assertEqual([["#"], ["a", "i"], ["#"]],
                         self.choose("test-it", index, [("pau", False), ("ay", False), ("pau", False)]))

    def test_a_phone_the_voice_cannot_say_becomes_its_own_pause(self):
        # The Hindi set calls its pause "pau"; this voice has no phone for English w.
        index = ["pau-b", "b-aa", "aa-pau", "pau-aa"]
        segments = [("pau", False), ("b", False), ("w", False), ("aa", True), ("pau", False)]
        self.assertEqual([["pau"], ["b"], ["pau"], ["aa"], ["pau"]], self.choose("test-hi", index, segments))

    def test_time_is_kept_and_pitch_follows_its_phone(self):
        # hh is dropped in Italian: its 0.1 s go to the phone before; ay splits in two halves.
        choices = [["#"], [], ["a", "i"], ["#"]]
        ends = [0.2, 0.3, 0.5, 0.7]  # pau, hh, ay, pau
        phones = accented_voices.timed(choices, ends, [(0.35, 100.0), (0.45, 80.0)], 1.5)
        self.assertEqual(["#", "a", "i", "#"], [p for p, _, _ in phones])
        np.testing.assert_allclose([0.3, 0.1, 0.1, 0.2], [d for _, d, _ in phones])
        self.assertEqual([[], [(0.05, 150.0)], [(0.05, 120.0)], []],
                         [[(round(o, 4), f) for o, f in t] for _, _, t in phones])


@unittest.skipUnless(all(os.path.exists(os.path.join(accented_voices.VOICE_ROOT, v[1]))
                         for v in accented_voices.VOICES.values()), "accented voices not installed (run setup)")
class AccentedVoices(unittest.TestCase):
    TEXTS = ["the quick brown fox jumps over the lazy dog", "we should measure the change with each voice"]

    def test_every_voice_speaks_and_the_same_draws_give_the_same_samples(self):
        for voice in accented_voices.VOICES:
            first, second = (accented_voices.render_batch(voice, self.TEXTS, np.random.default_rng(5), voices._read)
                             for _ in range(2))
            for a, b in zip(first, second):
                self.assertGreater(len(a), 16000, voice)
                self.assertGreater(np.sqrt(np.mean(a ** 2)), 0.01, voice)
                np.testing.assert_array_equal(a, b)

    def test_the_pitch_drawn_is_the_pitch_spoken(self):
        function, index, lang, _ = accented_voices.VOICES["it-lp"]
        pitches = []
        for f0 in (110, 220):
            accented_voices.VOICES["test-it-lp"] = (function, index, lang, (f0, f0))
            self.addCleanup(accented_voices.VOICES.pop, "test-it-lp", None)
            x = accented_voices.render_batch("test-it-lp", self.TEXTS[:1], np.random.default_rng(0), voices._read,
                                               vary=False)[0]
            pitches.append(median_pitch(x))
        self.assertAlmostEqual(2.0, pitches[1] / pitches[0], delta=0.3)
        self.assertAlmostEqual(110, pitches[0], delta=25)


SHIPPED_MODEL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                             "models", "medium-streaming-en")


@unittest.skipUnless(os.path.isdir(catalan_voice.VOICE_DIR), "Catalan voice not installed (run setup)")
class CatalanVoice(unittest.TestCase):
    TEXTS = AccentedVoices.TEXTS

    def test_english_becomes_catalan_phones_stressed_as_its_syllables(self):
        # "hello father": h dropped, the stressed vowels of lo and fa stressed, dh as d.
        self.assertEqual(["pau", "ax", "l", "o1", "f", "a1", "d", "ax", "pau"], catalan_voice.phones("hello father"))

    def test_it_speaks_the_same_for_the_same_draws_and_faster_when_drawn_faster(self):
        first, second = (catalan_voice.render_batch(self.TEXTS, np.random.default_rng(5), voices._read)
                         for _ in range(2))
        for a, b in zip(first, second):
            self.assertGreater(len(a), 16000)
            self.assertGreater(np.sqrt(np.mean(a ** 2)), 0.01)
            np.testing.assert_array_equal(a, b)
        fastest = unittest.mock.Mock(uniform=lambda lo, hi: hi)
        fast = catalan_voice.render_batch(self.TEXTS[:1], fastest, voices._read)[0]
        slow = catalan_voice.render_batch(self.TEXTS[:1], np.random.default_rng(0), voices._read, vary=False)[0]
        self.assertLess(len(fast), len(slow) / 1.1)


class TractReshaping(unittest.TestCase):
    RATE = augment.RATE
    FORMANTS = (500.0, 1500.0, 2500.0)     # on the reshaper's first three knots

    def vowel(self, source):
        for f in self.FORMANTS:
            r = np.exp(-np.pi * 80 / self.RATE)
            source = lfilter([1 - r], [1, -2 * r * np.cos(2 * np.pi * f / self.RATE), r * r], source)
        return (source / np.abs(source).max()).astype(np.float32)

    def peaks(self, x):
        f, p = welch(x, self.RATE, nperseg=1024)
        bands = [(f > lo) & (f < hi) for lo, hi in ((300, 800), (1100, 1800), (2200, 3000))]
        return [f[band][np.argmax(p[band])] for band in bands]

    def test_each_formant_moves_by_its_own_factor_while_pitch_and_length_stay(self):
        # Whispered, so that the spectrum shows the formants and not the harmonics.
        whisper = self.vowel(np.random.default_rng(1).standard_normal(8 * self.RATE))
        for factors in ((1.1, 0.9, 1.08, 1.0), (0.9, 1.1, 0.95, 1.0), (1.0, 1.0, 1.0, 1.0)):
            with self.subTest(factors=factors):
                moved = self.peaks(augment.reshaped_tract(whisper, factors))
                for got, formant, factor in zip(moved, self.FORMANTS, factors):
                    shift = formant * (factor - 1)
                    self.assertAlmostEqual(formant + shift, got, delta=10 + abs(shift) / 4)
        pulses = np.zeros(self.RATE)
        pulses[::self.RATE // 125] = 1.0
        voiced = augment.reshaped_tract(self.vowel(pulses), (1.1, 0.9, 1.08, 1.0))
        self.assertEqual(self.RATE, len(voiced))
        middle = voiced[4000:12000] - voiced[4000:12000].mean()
        autocorrelation = np.correlate(middle, middle, "full")[len(middle) - 1:]
        self.assertEqual(self.RATE // 125, 60 + np.argmax(autocorrelation[60:300]))

    def test_the_farthest_factors_either_strength_draws_keep_the_formants_in_order(self):
        # Neighbouring knots moved towards each other must not cross: a warp that folds back
        # gives two frequencies the same envelope and none to the region between them.
        for share, reach in (augment.RESHAPE_MILD, augment.RESHAPE_STRONG):
            for first in (1 + reach, 1 - reach):
                factors = [first if k % 2 == 0 else 2 - first for k in range(len(augment.TRACT_KNOTS_HZ))]
                with self.subTest(reach=reach, factors=factors):
                    self.assertLess(share, 1.0)
                    _, moved = augment.tract_knots(factors)
                    self.assertTrue(np.all(np.diff(moved) > 0), moved)

    def test_augment_reshapes_the_share_of_utterances_its_strength_names(self):
        x = np.random.default_rng(3).standard_normal(1600).astype(np.float32) * 0.1
        calls = []
        fake = lambda y, rng, reach=augment.RESHAPE_MILD[1]: calls.append(reach) or y  # noqa: E731
        with unittest.mock.patch.object(augment, "reshape_tract", fake):
            for strength in (None, augment.RESHAPE_MILD, augment.RESHAPE_STRONG):
                calls.clear()
                rng = np.random.default_rng(4)
                for _ in range(400):
                    augment.augment(x, rng, reshape=strength)
                with self.subTest(strength=strength):
                    share, reach = strength or (0.0, None)
                    self.assertAlmostEqual(share, len(calls) / 400, delta=0.07)
                    self.assertTrue(all(r == reach for r in calls))

    def test_factors_of_one_give_back_the_input(self):
        x = np.random.default_rng(2).standard_normal(self.RATE).astype(np.float32) * 0.1
        np.testing.assert_allclose(augment.reshaped_tract(x, (1.0,) * 4), x, atol=1e-5)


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
