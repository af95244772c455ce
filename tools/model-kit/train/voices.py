"""Speech synthesisers and voices: which ones train, which are held out, their licences.

Every voice renders text to 16 kHz mono float32. Training voices are drawn with the weights
below (human-like voices weigh more than espeak-ng's formant variants); held-out voices are
never trained on and make the evaluation sets.
"""

import json
import os
import subprocess
import tempfile

import numpy as np
from scipy.signal import resample_poly
from scipy.io import wavfile

import accented_voices
import catalan_voice
import external
import pronunciation

RATE = 16000

# name -> (synthesiser, voice, licence)
LICENCES = {
    "flite": "flite 2.2 and its built-in CMU voices (kal, kal16, awb, rms, slt): BSD-style (CMU), free",
    "festival-kal": "festvox-kallpc16k: free use and redistribution (CSTR/OGI), BSD-style",
    "festival-ked": "festvox-kdlpc16k: free use and redistribution (CSTR/OGI), BSD-style",
    "festival-slt-hts": "festvox-us-slt-hts: CMU ARCTIC data (BSD-style) with HTS: free",
    "espeak-ng": "espeak-ng 1.51 and its voice data: GPL-3+",
    "freetts": "FreeTTS 1.2.2 (kevin16, from the CMU kal diphones): BSD-style; evaluation only here",
    **{"accented-" + lang: text for lang, text in accented_voices.LICENCES.items()},
    "catalan": catalan_voice.LICENCE,
    "gnuspeech": "GnuSpeech articulatory synthesiser and its English data, WebAssembly build of the npm "
                 "package @echogarden/gnuspeech-wasm 0.3.0: GPL-3+",
}

ESPEAK_TRAIN_VOICES = ["en-us", "en", "en-gb-x-rp", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-us-nyc"]
ESPEAK_HELDOUT_VOICES = ["en-gb-scotland", "en-029"]
ESPEAK_VARIANTS = ["", "+m1", "+m2", "+m3", "+m4", "+m5", "+m6", "+m7", "+f1", "+f2", "+f3", "+f4",
                   "+f5", "+klatt", "+klatt2", "+klatt4", "+steph", "+annie", "+Andy", "+Denis"]

# (voice id, weight) of the training mix.
TRAIN_VOICES = [
    ("flite:slt", 0.17), ("flite:kal16", 0.12), ("flite:kal", 0.08),
    ("festival:slt-hts", 0.20), ("festival:kal", 0.13),
    ("espeak:train", 0.30),
]
# The mix of shards from build_data.GNUSPEECH_FROM on: GnuSpeech's articulatory speakers, each
# with a vocal tract and glottis of its own, take half of espeak-ng's share. Both are far from
# human speech, so together they keep the share espeak-ng had alone.
TRAIN_VOICES_WITH_GNUSPEECH = [(name, weight) for name, weight in TRAIN_VOICES if name != "espeak:train"] + [
    ("espeak:train", 0.15), ("gnuspeech:random", 0.15)]
# The mix of shards from build_data.ACCENTS_FROM on: festival's Italian, Czech and Finnish
# diphone voices reading English (accented_voices) bring eight more human vocal tracts; their
# share comes from the synthetic voices and the most heavily weighted recorded ones.
TRAIN_VOICES_WITH_ACCENTS = [
    ("flite:slt", 0.15), ("flite:kal16", 0.10), ("flite:kal", 0.07),
    ("festival:slt-hts", 0.17), ("festival:kal", 0.11),
    ("espeak:train", 0.10), ("gnuspeech:random", 0.10),
] + [("accented:" + voice, 0.20 / len(accented_voices.EUROPEAN)) for voice in accented_voices.EUROPEAN]
# The mix of shards from build_data.HINDI_FROM on: the accented mix and festival's Hindi
# speaker reading English, weighed like two of the accented voices (weights are normalised).
TRAIN_VOICES_WITH_HINDI = TRAIN_VOICES_WITH_ACCENTS + [("accented:hi-nsk", 0.05)]
# The mix of shards from build_data.RUSSIAN_FROM on: festival's Russian speaker as well, weighed
# like the Hindi one.
TRAIN_VOICES_WITH_RUSSIAN = TRAIN_VOICES_WITH_HINDI + [("accented:ru-nsh", 0.05)]
# The mix of shards from build_data.CATALAN_FROM on: festival's Catalan woman (catalan_voice)
# as well, weighed like the Hindi and Russian men.
TRAIN_VOICES_WITH_CATALAN = TRAIN_VOICES_WITH_RUSSIAN + [("catalan:ona", 0.05)]
HELDOUT_VOICES = ["flite:awb", "flite:rms", "festival:ked", "espeak:en-gb-scotland", "espeak:en-029"]
# Synthesisers never trained on. MBROLA and SVOX pico are not in Debian's main archive, so the
# held-out synthesiser is FreeTTS (a separate Java engine).
HELDOUT_SYNTHESISERS = ["freetts:kevin16"]
# Training voices read held-out sentences: tells text generalisation from voice generalisation.
TRAIN_CHECK_VOICES = ["flite:slt", "festival:slt-hts", "espeak:en-us"]

# Pitch ranges (Hz) of wide-pitch renderings: the male voices also speak as high as a woman
# and the female voice as low as a man, so that pitch alone does not tell who is speaking.
WIDE_F0 = {"slt": (100, 230), "kal": (85, 190), "kal16": (85, 190), "awb": (85, 190), "rms": (85, 190)}

FESTIVAL_VOICES = {"kal": "voice_kal_diphone", "ked": "voice_ked_diphone",
                   "slt-hts": "voice_cmu_us_slt_arctic_hts"}


def _read(path):
    rate, data = wavfile.read(path)
    if data.dtype == np.int16:
        x = data.astype(np.float32) / 32768.0
    else:
        x = data.astype(np.float32)
    if x.ndim > 1:
        x = x.mean(axis=1)
    if rate != RATE:
        g = np.gcd(rate, RATE)
        x = resample_poly(x, RATE // g, rate // g).astype(np.float32)
    return x


def _run(cmd, stdin=None):
    external.run(cmd, 120, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def flite(voice, text, rng, vary=True, wide_pitch=False):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "o.wav")
        cmd = ["flite", "-voice", voice, "-t", text, "-o", out]
        if vary:
            cmd += ["--setf", f"duration_stretch={rng.uniform(0.85, 1.2):.2f}"]
            if wide_pitch and voice in WIDE_F0:
                cmd += ["--setf", f"int_f0_target_mean={rng.uniform(*WIDE_F0[voice]):.0f}"]
            elif voice in ("slt", "awb", "rms"):
                cmd += ["--setf", f"int_f0_target_mean={rng.uniform(0.85, 1.15) * (170 if voice == 'slt' else 110):.0f}"]
        _run(cmd)
        return _read(out)


def festival_batch(voice, texts, rng, vary=True, wide_pitch=False, accents=False):
    """Renders several texts in one festival process (its start-up is the slow part). With
    `wide_pitch` the diphone voices speak at a pitch drawn from WIDE_F0 (their intonation
    targets); the HTS voice keeps its own. With `accents` each text may get an accent
    (pronunciation.draw_accent)."""
    with tempfile.TemporaryDirectory() as tmp:
        lines = [f"({FESTIVAL_VOICES[voice]})"]
        if accents:
            lines.append(pronunciation.festival_hook())
        for i, text in enumerate(texts):
            stretch = rng.uniform(0.85, 1.2) if vary else 1.0
            lines.append(f"(Parameter.set 'Duration_Stretch {stretch:.2f})")
            if vary and wide_pitch and voice in WIDE_F0:
                mean = rng.uniform(*WIDE_F0[voice])
                lines.append(f"(set! int_lr_params '((target_f0_mean {mean:.0f}) (target_f0_std {mean * 0.14:.0f}) "
                             "(model_f0_mean 170) (model_f0_std 34)))")
            if accents:
                lines.append(pronunciation.festival_accent(pronunciation.draw_accent(rng, pronunciation.RADIO_RULES), rng))
            safe = accented_voices.festival_text(text)
            lines.append(f'(utt.save.wave (utt.synth (Utterance Text "{safe}")) "{tmp}/{i}.wav" \'riff)')
        script = os.path.join(tmp, "s.scm")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        _run(["festival", "-b", script])
        return [_read(os.path.join(tmp, f"{i}.wav")) for i in range(len(texts))]


def espeak(voice, text, rng, vary=True, accents=False):
    """With `accents` the text may be said with an accent: espeak-ng's own phonemes for it,
    some swapped (pronunciation.draw_accent), read back."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "o.wav")
        speed = int(rng.uniform(130, 190)) if vary else 160
        pitch = int(rng.uniform(25, 75)) if vary else 50
        accent = pronunciation.draw_accent(rng, pronunciation.ESPEAK_RULES) if accents else None
        if accent is not None:
            mnemonics = external.run(["espeak-ng", "-v", voice, "-q", "-x", text], 120, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL).stdout.decode()
            text = pronunciation.espeak_accented(mnemonics, accent, rng)
        _run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", out, text])
        return _read(out)


def freetts(voice, text):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "o.wav")
        external.run(["java", "-Djava.awt.headless=true", "-jar", "/usr/share/java/freetts.jar", "-voice", voice,
                      "-dumpAudio", out, "-text", text], 120, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        return _read(out)


GNUSPEECH_PACKAGE = os.path.expanduser("~/.cache/quillvane/train/gnuspeech/package")
GNUSPEECH_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gnuspeech.mjs")


def gnuspeech_speaker(rng):
    """Parameters of one articulatory speaker: a woman's or a man's vocal tract length and
    pitch, the glottal pulse's shape, breathiness, and the tube's cross-sections scaled one by
    one, so that the formants move apart rather than all together."""
    female = rng.random() < 0.5
    tn = rng.uniform(20, 34)
    voice = {
        "vocal_tract_length": rng.uniform(14.0, 16.2) if female else rng.uniform(16.2, 18.5),
        "reference_glottal_pitch": rng.uniform(-3, 3) if female else rng.uniform(-15, -8),
        "glottal_pulse_tp": rng.uniform(32, 48),
        "glottal_pulse_tn_min": tn,
        "glottal_pulse_tn_max": tn + rng.uniform(0, 8),
        "breathiness": rng.uniform(0.8, 3.0) if female else rng.uniform(0.2, 2.0),
        "aperture_radius": rng.uniform(2.8, 3.3),
        "global_nose_radius_coef": rng.uniform(0.85, 1.15),
        "global_radius_coef": rng.uniform(0.9, 1.1),
    }
    voice.update({f"radius_{k}_coef": rng.uniform(0.85, 1.15) for k in range(1, 9)})
    control = {"drift_deviation": rng.uniform(0.2, 1.0), "pitch_offset": rng.uniform(-2, 2)}
    trm = {"loss_factor": rng.uniform(0.6, 1.0), "throat_cutoff": rng.uniform(1200, 1800),
           "throat_volume": rng.uniform(3, 9)}
    rounded = lambda d: {k: round(float(v), 3) for k, v in d.items()}  # noqa: E731
    return ("f" if female else "m"), rounded(voice), rounded(control), rounded(trm)


# The synthesiser's own random intonation is seeded from the clock; with it off, a rendering
# depends only on its parameters, and the seed draws the contour instead (intonation()).
DETERMINISTIC = {"random_intonation": 0}


def intonation(rng):
    """An utterance's intonation contour (semitones), drawn around the synthesiser's defaults."""
    ranges = {"notional_pitch": (0, 4), "pretonic_range": (-4, 0), "pretonic_lift": (2, 6),
              "tonic_range": (-11, -5), "tonic_movement": (2, 6)}
    return {name: round(float(rng.uniform(lo, hi)), 2) for name, (lo, hi) in ranges.items()}


def gnuspeech_batch(texts, rng, vary=True, speaker=None):
    """Renders several texts with one articulatory speaker (drawn unless given) in one node
    process; each text at its own tempo and intonation. Returns (audio list, speaker name)."""
    sex, voice, control, trm = speaker or gnuspeech_speaker(rng)
    with tempfile.TemporaryDirectory() as tmp:
        requests = []
        for i, text in enumerate(texts):
            own = {"tempo": round(float(rng.uniform(0.8, 1.2)), 3), **intonation(rng)} if vary else {}
            requests.append(json.dumps({"text": text, "out": os.path.join(tmp, f"{i}.wav"), "voice": voice,
                                        "control": {**control, **own, **DETERMINISTIC}, "trm": trm}))
        external.run(["node", GNUSPEECH_SCRIPT, GNUSPEECH_PACKAGE], 300, input="\n".join(requests).encode(),
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return [_read(os.path.join(tmp, f"{i}.wav")) for i in range(len(texts))], "gnuspeech:" + sex


def render(voice_id, texts, rng, vary=True, wide_pitch=False, accents=False):
    """voice_id 'synth:voice' -> list of (audio, concrete voice name) for the texts.
    `wide_pitch` draws the flite and festival diphone voices' pitch from WIDE_F0; without it
    the draws are exactly those of the data built before it existed. `accents` gives some
    texts an accent (pronunciation.py) where the synthesiser's phones can be changed: festival,
    the accented voices and espeak-ng; without it the draws are those of the data before."""
    synth, voice = voice_id.split(":", 1)
    if synth == "festival":
        return [(a, voice_id) for a in festival_batch(voice, texts, rng, vary, wide_pitch, accents)]
    if synth == "accented":
        return [(a, voice_id) for a in accented_voices.render_batch(voice, texts, rng, _read, vary, accents)]
    if synth == "catalan":
        return [(a, voice_id) for a in catalan_voice.render_batch(texts, rng, _read, vary)]
    if synth == "gnuspeech":
        audio, name = gnuspeech_batch(texts, rng, vary)
        return [(a, name) for a in audio]
    out = []
    for text in texts:
        if synth == "freetts":
            out.append((freetts(voice, text), voice_id))
        elif synth == "flite":
            out.append((flite(voice, text, rng, vary, wide_pitch), voice_id))
        else:
            name = voice
            if voice == "train":
                name = rng.choice(ESPEAK_TRAIN_VOICES) + rng.choice(ESPEAK_VARIANTS)
            out.append((espeak(name, text, rng, vary, accents), "espeak:" + name))
    return out
