"""English read by festival's diphone voices of other languages: new human vocal tracts.

Festival's English front end (the kal voice's lexicon, letter-to-sound rules, durations and
intonation) turns a sentence into phones with durations and pitch targets. Each English phone
then becomes the nearest phone or phones of the other voice's language, chosen so that every
diphone the voice is asked for is one it has (a missing one would be silence), and the other
voice's diphones speak them at the English timing. The result is English with an Italian, Czech,
Finnish or Hindi accent, from speakers no English voice in Debian has. festival's Russian
voice selects whole recorded units instead of diphones: it has every pair of its phones and
keeps the recordings' own timing and pitch.
"""

import os
import subprocess
import tempfile

import external
import pronunciation

VOICE_ROOT = "/usr/share/festival/voices"

# voice id -> (festival voice function, diphone index, phone language, pitch range in Hz)
VOICES = {
    "it-pc": ("voice_pc_diphone", "italian/pc_diphone/group/pc_diphone.group", "it", (85, 160)),
    "it-lp": ("voice_lp_diphone", "italian/lp_diphone/group/lp_diphone.group", "it", (160, 250)),
    "cs-machac": ("voice_czech_machac", "czech/czech_machac/group/machac.group", "cs", (85, 160)),
    "cs-ph": ("voice_czech_ph", "czech/czech_ph/group/ph.group", "cs", (85, 160)),
    "cs-dita": ("voice_czech_dita", "czech/czech_dita/group/dita.group", "cs", (160, 250)),
    "cs-krb": ("voice_czech_krb", "czech/czech_krb/group/krb.group", "cs", (200, 300)),
    "fi-mv": ("voice_hy_fi_mv_diphone", "finnish/hy_fi_mv_diphone/group/mvlpc.group", "fi", (85, 160)),
    "fi-lj": ("voice_suo_fi_lj_diphone", "finnish/suo_fi_lj_diphone/group/ljlpc.group", "fi", (160, 250)),
    # festival's Hindi, Marathi and Telugu voices share this one speaker's diphones.
    "hi-nsk": ("voice_hindi_NSK_diphone", "hindi/hindi_NSK_diphone/group/NSKlpc.group", "hi", (85, 160)),
    "ru-nsh": ("voice_msu_ru_nsh_clunits", "russian/msu_ru_nsh_clunits/festival/clunits/phonenames", "ru",
               (85, 160)),
}
# The voices of the first accented mix (voices.TRAIN_VOICES_WITH_ACCENTS), in its order.
EUROPEAN = ["it-pc", "it-lp", "cs-machac", "cs-ph", "cs-dita", "cs-krb", "fi-mv", "fi-lj"]
PACKAGES = ["festvox-itapc16k", "festvox-italp16k", "festvox-czech-machac", "festvox-czech-ph",
            "festvox-czech-dita", "festvox-czech-krb", "festvox-suopuhe-mv", "festvox-suopuhe-lj",
            "festvox-hi-nsk", "festvox-ru"]
LICENCES = {
    "it": "festvox-itapc16k, festvox-italp16k (Italian FESTIVAL, ISTC-CNR and ITC-irst): GPL-2+",
    "cs": "festvox-czech-{machac,ph,dita,krb} (Brailcom): GPL-3+ (ph: GPL-2+)",
    "fi": "festvox-suopuhe-{mv,lj} (University of Helsinki): LGPL-2.1+",
    "hi": "festvox-hi-nsk (IIIT Hyderabad, as packaged by Debian-IN): GPL-2+",
    "ru": "festvox-ru (msu_ru_nsh unit selection voice, Nickolay V. Shmyrev): BSD-style",
}
# The pause phone of each language ("#" unless named here).
SILENCE = {"hi": "pau", "ru": "pau"}
# The English front end's pitch: its targets are rescaled from this mean to the voice's own.
ENGLISH_F0 = 105.0

# English phone (festival's radio set) -> candidate phone sequences of each language, best first.
# An empty sequence drops the phone (its time goes to the phone before it).
_SHARED = {p: [[p]] for p in "b d g p t k f s v m n l r".split()}
CANDIDATES = {
    "it": {**_SHARED,
           "aa": [["a"], ["o"]], "ae": [["E"], ["a"], ["e"]], "ah": [["a"], ["o"]], "ao": [["O"], ["o"]],
           "aw": [["a", "u"], ["a", "w"], ["a"]], "ax": [["e"], ["a"]], "axr": [["e", "r"], ["E", "r"]],
           "ay": [["a", "i"], ["a", "j"], ["a"]], "eh": [["E"], ["e"]], "er": [["e", "r"], ["E", "r"]],
           "ey": [["e", "i"], ["e", "j"], ["e"]], "ih": [["i"], ["e"]], "iy": [["i"], ["e"]],
           "ow": [["o", "u"], ["o"]], "oy": [["O", "i"], ["o", "i"], ["o"]], "uh": [["u"], ["o"]],
           "uw": [["u"], ["o"]], "z": [["z"], ["s"]], "ch": [["tS"], ["t", "S"], ["S"]],
           "jh": [["dZ"], ["d", "Z"], ["Z"]], "sh": [["S"], ["s"]], "zh": [["Z"], ["dZ"], ["S"]],
           "dh": [["d"], ["dz"], ["z"]], "th": [["t"], ["ts"], ["f"]], "hh": [[]], "dx": [["d"], ["r"]],
           "el": [["e", "l"], ["l"]], "em": [["e", "m"], ["m"]], "en": [["e", "n"], ["n"]],
           "ng": [["ng"], ["n", "g"], ["n"]], "nx": [["n"]], "w": [["w"], ["u"]], "y": [["j"], ["i"]],
           "b": [["b"], ["p"]], "d": [["d"], ["t"]], "g": [["g"], ["k"]], "v": [["v"], ["f"]],
           "pau": [["#"]], "h#": [["#"]]},
    "cs": {**_SHARED,
           "aa": [["a:"], ["a"]], "ae": [["e"], ["a"]], "ah": [["a"], ["o"]], "ao": [["o:"], ["o"]],
           "aw": [["a", "u"], ["a"]], "ax": [["e"], ["a"]], "axr": [["e", "r"]],
           "ay": [["a", "j"], ["a", "i"], ["a"]], "eh": [["e"]], "er": [["e", "r"]],
           "ey": [["e", "j"], ["e", "i"], ["e"]], "ih": [["i"], ["e"]], "iy": [["i:"], ["i"]],
           "ow": [["o", "u"], ["o"]], "oy": [["o", "j"], ["o", "i"], ["o"]], "uh": [["u"], ["o"]],
           "uw": [["u:"], ["u"]], "z": [["z"], ["s"]], "ch": [["c~"], ["t", "s~"], ["s~"]],
           "jh": [["dz~"], ["d", "z~"], ["z~"]], "sh": [["s~"], ["s"]], "zh": [["z~"], ["s~"]],
           "dh": [["d"], ["z"]], "th": [["t"], ["f"]], "hh": [["h"], ["ch"], []], "dx": [["d"], ["r"]],
           "el": [["e", "l"], ["l"]], "em": [["e", "m"], ["m"]], "en": [["e", "n"], ["n"]],
           "ng": [["n*", "g"], ["n", "g"], ["n"]], "nx": [["n"]], "w": [["u"], ["v"]], "y": [["j"], ["i"]],
           "b": [["b"], ["p"]], "d": [["d"], ["t"]], "g": [["g"], ["k"]], "v": [["v"], ["f"]],
           "pau": [["#"]], "h#": [["#"]]},
    "fi": {**_SHARED,
           "aa": [["a:"], ["a"]], "ae": [["@"], ["e"], ["a"]], "ah": [["a"], ["7"]], "ao": [["o:"], ["o"]],
           "aw": [["a", "u"], ["a"]], "ax": [["7"], ["e"], ["a"]], "axr": [["7", "r"], ["e", "r"]],
           "ay": [["a", "i"], ["a", "j"], ["a"]], "eh": [["e"]], "er": [["7", "r"], ["e", "r"]],
           "ey": [["e", "i"], ["e", "j"], ["e"]], "ih": [["i"], ["e"]], "iy": [["i:"], ["i"]],
           "ow": [["o", "u"], ["o"]], "oy": [["o", "i"], ["o"]], "uh": [["u"], ["o"]],
           "uw": [["u:"], ["u"]], "z": [["s"]], "ch": [["t", "S"], ["S"], ["t", "s"]],
           "jh": [["d", "j"], ["t", "S"], ["j"]], "sh": [["S"], ["s"]], "zh": [["S"], ["s"]],
           "dh": [["d"], ["T"]], "th": [["T"], ["t"]], "hh": [["h"], []], "dx": [["d"], ["r"]],
           "el": [["7", "l"], ["l"]], "em": [["7", "m"], ["m"]], "en": [["7", "n"], ["n"]],
           "ng": [["N"], ["n", "k"], ["n"]], "nx": [["n"]], "w": [["w"], ["v"], ["u"]], "y": [["j"], ["i"]],
           "b": [["b"], ["p"]], "d": [["d"], ["t"]], "g": [["g"], ["k"]], "v": [["v"], ["f"]],
           "pau": [["#"]], "h#": [["#"]]},
    # Dental t and d (th, dh here) are heard as English th; English t and d as the retroflex T, D.
    "hi": {**_SHARED,
           "t": [["T"], ["td"], ["th"]], "d": [["D"], ["dh"]],
           "aa": [["aa"], ["a"]], "ae": [["eh"], ["ee"], ["a"]], "ah": [["a"], ["aa"]], "ao": [["oh"], ["oo"]],
           "aw": [["a", "uh"], ["aw"], ["a"]], "ax": [["a"]], "axr": [["a", "r"]],
           "ay": [["a", "ih"], ["ay"], ["a", "y"]], "eh": [["ee"], ["eh"]], "er": [["a", "r"]],
           "ey": [["ee"], ["ee", "ih"]], "ih": [["ih"]], "iy": [["iy"], ["ih"]],
           "ow": [["oo"], ["oh"]], "oy": [["oh", "ih"], ["oh", "y"], ["oo"]], "uh": [["uh"]],
           "uw": [["uw"], ["uh"]], "z": [["j"], ["s"]], "ch": [["ch"], ["sh"]],
           "jh": [["j"]], "sh": [["sh"], ["s"]], "zh": [["zh"], ["sh"], ["j"]],
           "dh": [["dh"], ["ddh"], ["D"]], "th": [["tth"], ["th"]], "hh": [["h"], []], "dx": [["D"], ["r"]],
           "el": [["a", "l"], ["l"]], "em": [["a", "m"], ["m"]], "en": [["a", "n"], ["n"]],
           "ng": [["n", "g"], ["N"], ["n"]], "nx": [["n"]], "w": [["v"], ["w"], ["uh"]], "y": [["y"], ["ih"]],
           "b": [["b"], ["bh"], ["p"]], "g": [["g"], ["k"]], "v": [["v"], ["f"]], "f": [["f"], ["p"]],
           "pau": [["pau"]], "h#": [["pau"]]},
    # Russian vowels: the doubled ones are stressed; "o" exists only stressed, so an unstressed
    # English "ao" becomes "a", as Russian itself reduces it; "ay" is the reduced vowel.
    "ru": {**_SHARED,
           "aa": [["a"]], "ae": [["e"], ["a"]], "ah": [["a"]], "ao": [["o"], ["a"]], "aw": [["a", "u"]],
           "ax": [["ay"], ["a"]], "axr": [["ay", "r"]], "ay": [["a", "j"]], "eh": [["e"]], "er": [["ay", "r"]],
           "ey": [["e", "j"]], "ih": [["y"], ["i"]], "iy": [["i"]], "ow": [["o", "u"], ["a", "u"]],
           "oy": [["o", "j"], ["a", "j"]], "uh": [["u"]], "uw": [["u"]], "z": [["z"]], "ch": [["ch"]],
           "jh": [["d", "zh"]], "sh": [["sh"]], "zh": [["zh"]], "dh": [["d"], ["z"]], "th": [["s"], ["f"]],
           "hh": [["h"], []], "dx": [["d"]], "el": [["ay", "l"]], "em": [["ay", "m"]], "en": [["ay", "n"]],
           "ng": [["n", "g"]], "nx": [["n"]], "w": [["u"], ["v"]], "y": [["j"]],
           "pau": [["pau"]], "h#": [["pau"]]},
}
# Italian writes stressed vowels as phones of their own.
STRESSED = {"it": {v: v + "1" for v in "i e E a o O u".split()},
            "ru": {"a": "aa", "e": "ee", "i": "ii", "y": "yy", "u": "uu", "o": "oo"}}
MISSING = 10.0  # cost of a diphone the voice lacks, against 1 per step down a candidate list

_indexes = {}
_phones = {}


def diphones(voice):
    """The set of diphone names ("a-b") in a voice's index. A unit selection voice (its phone
    list, "a___b___...", in place of an index) has every pair of its phones."""
    if voice in _indexes:
        return _indexes[voice]
    if VOICES[voice][1].endswith("phonenames"):
        with open(os.path.join(VOICE_ROOT, VOICES[voice][1])) as f:
            phones = f.read().strip().split("___")
        _indexes[voice] = {f"{a}-{b}" for a in phones for b in phones}
    else:
        names = set()
        with open(os.path.join(VOICE_ROOT, VOICES[voice][1]), "rb") as f:
            for line in f:
                if line.startswith(b"EST_Header_End"):
                    break
            for line in f:
                fields = line.split(b" ")
                if len(fields) != 4 or b"-" not in fields[0]:
                    break
                names.add(fields[0].decode("latin-1"))
        _indexes[voice] = names
    return _indexes[voice]


def voice_phones(voice):
    """The phones a voice has diphones of, and the pause."""
    if voice not in _phones:
        _phones[voice] = {p for d in diphones(voice) for p in d.split("-", 1)} | {silence(VOICES[voice][2])}
    return _phones[voice]


def _options(lang, phone, stressed, phones):
    """Candidate sequences for one English phone, with stress where the language marks it,
    limited to sequences of phones the voice has."""
    marked = STRESSED.get(lang, {})
    out = []
    for rank, seq in enumerate(CANDIDATES[lang][phone]):
        if stressed and seq and seq[0] in marked:
            out.append((rank, [marked[seq[0]]] + seq[1:]))
            rank += 0.5
        out.append((rank, seq))
    return [(rank, seq) for rank, seq in out if all(p in phones for p in seq)]


def silence(lang):
    return SILENCE.get(lang, "#")


def choose(voice, segments):
    """segments: [(English phone, stressed)] -> one phone sequence per segment, the cheapest
    over the whole utterance (candidate rank plus MISSING per absent diphone)."""
    lang = VOICES[voice][2]
    index = diphones(voice)
    phones = voice_phones(voice)
    # state: last phone emitted -> (cost, choices so far)
    pause = silence(lang)
    states = {pause: (0.0, [])}
    for phone, stressed in segments:
        options = _options(lang, phone, stressed, phones) or [(0, [pause])]
        nxt = {}
        for last, (cost, path) in states.items():
            for rank, seq in options:
                c = cost + rank
                prev = last
                for p in seq:
                    if f"{prev}-{p}" not in index:
                        c += MISSING
                    prev = p
                if prev not in nxt or c < nxt[prev][0]:
                    nxt[prev] = (c, path + [seq])
        states = nxt
    return min(states.values(), key=lambda s: s[0])[1]


def timed(choices, ends, targets, f0_scale):
    """Spreads each English segment's time (up to its end) over its chosen phones and keeps the
    pitch targets that fall inside each one: [(phone, duration, [(offset, f0)])]."""
    out = []
    start = 0.0
    for seq, end in zip(choices, ends):
        duration = end - start
        if not seq:
            if out:
                out[-1][1] += duration
            start = end
            continue
        share = duration / len(seq)
        for j, phone in enumerate(seq):
            lo = start + j * share
            inside = [(pos - lo, f0 * f0_scale) for pos, f0 in targets if lo <= pos < lo + share]
            out.append([phone, share, inside])
        start = end
    return out


def festival_text(text):
    """A text as a festival string literal's contents: no backslash or quote can end it."""
    return text.replace("\\", " ").replace('"', " ")


def _english_script(texts, stretches, out_dir):
    lines = ["(voice_kal_diphone)"]
    for i, (text, stretch) in enumerate(zip(texts, stretches)):
        lines += [
            f"(Parameter.set 'Duration_Stretch {stretch:.2f})",
            f'(set! u (utt.synth (Utterance Text "{festival_text(text)}")))',
            f'(set! fd (fopen "{out_dir}/{i}.txt" "w"))',
            '(mapcar (lambda (s) (format fd "S %s %f %s\\n" (item.name s) (item.feat s "end") '
            '(item.feat s "R:SylStructure.parent.stress"))) (utt.relation.items u \'Segment))',
            '(mapcar (lambda (t) (if (> (item.feat t "f0") 0) (format fd "T %f %f\\n" (item.feat t "pos") '
            '(item.feat t "f0")))) (utt.relation.items u \'Target))',
            "(fclose fd)",
        ]
    return "\n".join(lines) + "\n"


def run_festival(script, tmp):
    """Runs a festival script (its text) in batch mode from the directory `tmp`."""
    path = os.path.join(tmp, "script.scm")
    with open(path, "w") as f:
        f.write(script)
    external.run(["festival", "-b", path], 300, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def english_plans(texts, stretches):
    """Festival's English phones for each text: ([(phone, end, stressed)], [(time, f0)])."""
    with tempfile.TemporaryDirectory() as tmp:
        run_festival(_english_script(texts, stretches, tmp), tmp)
        plans = []
        for i in range(len(texts)):
            segments, targets = [], []
            with open(os.path.join(tmp, f"{i}.txt")) as f:
                for line in f:
                    kind, *fields = line.split()
                    if kind == "S":
                        segments.append((fields[0], float(fields[1]), fields[2] == "1"))
                    else:
                        targets.append((float(fields[0]), float(fields[1])))
            plans.append((segments, targets))
        return plans


def segments_literal(phones):
    """A festival `Segments` utterance body: (phone duration (offset f0) ...) ..."""
    parts = []
    for phone, duration, targets in phones:
        pitch = "".join(f" ({offset:.4f} {f0:.1f})" for offset, f0 in targets)
        parts.append(f"({phone} {duration:.4f}{pitch})")
    return " ".join(parts)


def render_batch(voice, texts, rng, read, vary=True, accents=False):
    """Renders texts with one accented voice (festival's English front end, then the voice);
    returns what `read` (a wave file's path -> its signal) makes of each rendering. With
    `accents` the English phones may first be swapped as an accent would (pronunciation.py)."""
    function, _, _, (f0_lo, f0_hi) = VOICES[voice]
    stretches = [rng.uniform(0.85, 1.2) if vary else 1.0 for _ in texts]
    plans = english_plans(texts, stretches)
    with tempfile.TemporaryDirectory() as tmp:
        lines = [f"({function})"]
        for i, (segments, targets) in enumerate(plans):
            f0 = rng.uniform(f0_lo, f0_hi) if vary else (f0_lo + f0_hi) / 2
            english = [phone for phone, _, _ in segments]
            if accents:
                english = pronunciation.apply(english, pronunciation.draw_accent(rng, pronunciation.RADIO_RULES), rng)
            choices = choose(voice, [(phone, stressed) for phone, (_, _, stressed) in zip(english, segments)])
            phones = timed(choices, [end for _, end, _ in segments], targets, f0 / ENGLISH_F0)
            lines.append(f"(utt.save.wave (utt.synth (Utterance Segments ({segments_literal(phones)}))) "
                         f'"{tmp}/{i}.wav" \'riff)')
        run_festival("\n".join(lines) + "\n", tmp)
        return [read(os.path.join(tmp, f"{i}.wav")) for i in range(len(texts))]

