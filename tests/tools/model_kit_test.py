"""Tests of the model kit's files: reproducible output, the tokenizer.bin format, the
streaming configuration as the engine scans it, and the converter's failure path.

Environment: QUILLVANE_MODEL_KIT_DIR (tools/model-kit), QUILLVANE_MODELS_DIR (the build's
model directories), QUILLVANE_MODEL_SEED (their seed), QUILLVANE_ORT_CONVERT (the converter),
QUILLVANE_STREAMING_CONFIG_SCAN (a tool that prints what the engine's scanner reads).
"""

import filecmp
import os
import subprocess
import sys
import tempfile
import unittest

KIT = os.environ["QUILLVANE_MODEL_KIT_DIR"]
sys.path.insert(0, KIT)

from quillvane_kit import catalog, params, streaming, vocab  # noqa: E402


def make_models(out, seed, converter=None, kinds=()):
    command = [sys.executable, os.path.join(KIT, "make_models.py"), "--seed", str(seed), "--out", out]
    for kind in kinds:
        command += ["--kind", kind]
    if converter:
        command += ["--converter", converter]
    subprocess.run(command, check=True)


def tree(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, files in os.walk(root) for f in files)


def engine_scan(text):
    """streaming_config.json as the engine reads it, by its own scanner: every field, and
    "valid" (1 when the engine accepts the configuration)."""
    result = subprocess.run([os.environ["QUILLVANE_STREAMING_CONFIG_SCAN"]], input=text.encode(),
                            capture_output=True, check=True)
    return {key: int(value) for key, value in (line.split() for line in result.stdout.decode().splitlines())}


class ModelKitTest(unittest.TestCase):
    def test_same_seed_gives_the_same_bytes_and_another_seed_other_weights(self):
        built = os.environ["QUILLVANE_MODELS_DIR"]
        seed = int(os.environ["QUILLVANE_MODEL_SEED"])
        with tempfile.TemporaryDirectory() as again, tempfile.TemporaryDirectory() as other:
            make_models(again, seed, os.environ["QUILLVANE_ORT_CONVERT"])
            files = tree(again)
            self.assertEqual(files, [f for f in tree(built) if f != "models.stamp"])
            self.assertTrue(any(f.endswith(".ort") for f in files))
            _, mismatch, errors = filecmp.cmpfiles(again, built, files, shallow=False)
            self.assertEqual((mismatch, errors), ([], []))

            make_models(other, seed + 1, kinds=["tiny", "medium-streaming"])
            for name in ("onnx-sources/tiny/decoder_model_merged.onnx", "onnx-sources/medium-streaming/encoder.onnx"):
                self.assertFalse(filecmp.cmp(os.path.join(again, name), os.path.join(other, name), shallow=False))
            self.assertTrue(filecmp.cmp(os.path.join(again, "tiny/tokenizer.bin"),
                                        os.path.join(other, "tiny/tokenizer.bin"), shallow=False))

    def test_tokenizer_records_and_decoding(self):
        self.assertEqual(vocab.tokenizer_bytes([b"abc", b"", b"\xe2\x96"]), bytes.fromhex("03616263 00 02e296"))
        self.assertEqual(vocab.tokenizer_bytes([b"x" * 129])[:2], bytes([0x81, 0x01]))
        with self.assertRaises(ValueError):
            vocab.encode_record(b"x" * 32768)
        entries = vocab.tokens_bytes()
        with tempfile.TemporaryDirectory() as d:
            vocab.write_tokenizer(os.path.join(d, "tokenizer.bin"))
            self.assertEqual(vocab.read_tokenizer(os.path.join(d, "tokenizer.bin")), entries)
        self.assertEqual(entries[vocab.BOS_ID], b"<s>")
        self.assertEqual(entries[vocab.EOS_ID], b"</s>")
        self.assertTrue(all(e and e.decode("utf-8") for e in entries))
        the, a, full_stop, noise = (entries.index(t.encode()) for t in ("\u2581the", "\u2581a", ".", "<noise>"))
        self.assertEqual(vocab.decode(entries, [vocab.BOS_ID, the, noise, a, full_stop, vocab.EOS_ID]), "the a.")

    def test_streaming_config_reads_as_the_engine_scans_it(self):
        for family in params.STREAMING:
            config = params.streaming_config(family)
            text = streaming.config_text(config)
            scanned = engine_scan(text)
            self.assertEqual(scanned, {**{k: config[k] for k in streaming.CONFIG_KEYS}, "valid": 1})
            self.assertEqual(config["vocab_size"], len(vocab.tokens()))
        bad_files = catalog.text_files(catalog.entry("streaming-bad-config"), 1)
        bad = engine_scan(bad_files["streaming_config.json"].decode())
        self.assertEqual((bad["depth"], bad["nheads"], bad["valid"]), (0, 8, 0))

    def test_converter_rejects_a_file_that_is_no_model(self):
        with tempfile.TemporaryDirectory() as d:
            source, target = os.path.join(d, "broken.onnx"), os.path.join(d, "broken.ort")
            with open(source, "wb") as f:
                f.write(b"not a model")
            result = subprocess.run([os.environ["QUILLVANE_ORT_CONVERT"], source, target],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 1)
            self.assertIn("broken.onnx", result.stderr)
            self.assertFalse(os.path.exists(target))


if __name__ == "__main__":
    unittest.main(verbosity=2)
