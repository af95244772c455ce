#!/usr/bin/python3
"""Checks of the data build's handling of its external programs (not part of ctest): a
program that times out, as every program does when a paused build resumes, is run again
rather than its utterance dropped; one that never finishes still fails in the end.

    /usr/bin/python3 tools/model-kit/train/test_data_build.py
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import external  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
