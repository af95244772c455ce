"""Runs the data build's external programs (synthesisers, sox, ffmpeg). A program that times
out is run again with the same arguments, because a build that was paused (SIGSTOP, a
suspended machine) sees every program it was waiting for time out on resumption: giving up
would drop or leave unaugmented an utterance, and the shard would differ from a rebuild."""

import subprocess


def run(cmd, timeout, attempts=3, **kwargs):
    """subprocess.run with check=True, retried on a timeout up to `attempts` times."""
    for attempt in range(attempts):
        try:
            return subprocess.run(cmd, check=True, timeout=timeout, **kwargs)
        except subprocess.TimeoutExpired:
            if attempt == attempts - 1:
                raise
