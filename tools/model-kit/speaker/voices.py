"""Synthetic speakers for training the speaker model: espeak-ng voices, variants and pitches.

A speaker is one (voice, pitch) pair; every utterance of a speaker uses its own sentence,
speaking rate and level. The voices of the engine's evaluation conversation (tests and
benchmarks) are listed here so that training never uses their voice + variant pairs at
any pitch, and the generated sentences never use the evaluation's texts.
"""

import subprocess

import numpy as np

BASES = ["en", "en-us", "en-gb-x-rp", "en-gb-scotland", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-029", "en-us-nyc"]
VARIANTS = ([""] + [f"m{i}" for i in range(1, 9)] + [f"f{i}" for i in range(1, 6)] +
            ("Alex Alicia Andrea Andy Annie Denis Diogo Gene Hugo Jacky Lee Marco Mario Michael Mike Storm adam "
             "anika announcer antonio aunty belinda benjamin boris caleb david ed edward grandma grandpa gustave iven "
             "john klatt klatt2 klatt3 linda max michel miguel norbert pablo paul pedro quincy rob robert sandro "
             "shelby steph travis victor").split())

# The evaluation conversation's speakers (tests/core and bench use the same list).
EVALUATION_VOICES = [("en-us+m3", 40), ("en-gb-x-rp+f2", 62), ("en+m7", 55), ("en-gb-scotland+f4", 72)]

_SUBJECTS = ("the manager|our team|my colleague|the new client|everyone here|the engineer|a friend of mine|"
             "the board|the designer|the project lead|this department|the sales group|my brother|the committee|"
             "the teacher|the doctor|our neighbour|the analyst|the support desk|the old printer|the pilot|"
             "a tall stranger|the gardener|her cousin|the night shift").split("|")
_VERBS = ("reviewed|will send|has moved|wants to discuss|forgot|is checking|finished|cannot find|approved|"
          "rejected|explained|painted|ordered|measured|repaired|described|postponed|recorded|shared|planned|"
          "carried|counted|borrowed|returned|cleaned").split("|")
_OBJECTS = ("the budget for next year|all the slides|the meeting to Thursday|a new delivery schedule|"
            "the broken window|the yellow folder|the quarterly report|three hundred boxes|the garden fence|"
            "an early train to London|the missing invoice|the results of the survey|the kitchen lights|"
            "a long letter to the bank|the summer holiday|every single contract|the music festival|"
            "a bowl of warm soup|the security update|the morning newspaper|seven wooden chairs|the red bicycle|"
            "a map of the harbour|the piano lessons|our travel plans").split("|")
_TAILS = ("before lunch|after the storm|without telling anyone|as quickly as possible|on Monday morning|"
          "in the small office|because of the weather|with great care|during the holidays|at the end of the week|"
          "for the second time|while we were away|despite the delay|under strict rules|next to the station|"
          "around midnight|in a hurry").split("|")


def sentence(rng):
    s = f"{rng.choice(_SUBJECTS)} {rng.choice(_VERBS)} {rng.choice(_OBJECTS)}"
    if rng.random() < 0.7:
        s += " " + rng.choice(_TAILS)
    return s[0].upper() + s[1:] + "."


def training_speakers(rng, count):
    """`count` distinct (voice, pitch) speakers, none with an evaluation voice + variant pair."""
    held_out = {voice for voice, _ in EVALUATION_VOICES}
    chosen = set()
    while len(chosen) < count:
        variant = VARIANTS[rng.integers(len(VARIANTS))]
        voice = BASES[rng.integers(len(BASES))] + ("+" + variant if variant else "")
        if voice not in held_out:
            chosen.add((voice, int(rng.integers(10, 91))))
    return sorted(chosen)


def synthesise(voice, pitch, text, rate=175):
    """16 kHz float samples of espeak-ng speaking `text` (sox does the rate conversion)."""
    wav = subprocess.run(["espeak-ng", "-v", voice, "-p", str(pitch), "-s", str(rate), "--stdout", text],
                         capture_output=True, check=True).stdout
    raw = subprocess.run(["sox", "-t", "wav", "-", "-D", "-r", "16000", "-b", "16", "-c", "1", "-e", "signed",
                          "-t", "raw", "-"], input=wav, capture_output=True, check=True).stdout
    return np.frombuffer(raw, "<i2").astype(np.float32) / 32768.0
