"""English read by festival's Catalan HTS voice (festvox-ca-ona-hts): a woman's voice that no
English voice in Debian has.

Festival's English front end (the kal voice) builds each sentence's words, syllables and
phones. Each English phone is then renamed to one Catalan phone, the stressed or unstressed
vowel as its syllable is, "h" is dropped, and the Catalan voice's statistical models give the
durations, pitch and spectrum from those phones and the English syllable structure. Phones
map one to one: a diphthong keeps its first vowel, since a phone added outside the syllable
structure comes out garbled.
"""

import os
import tempfile

import accented_voices

VOICE_DIR = "/usr/share/festival/voices/catalan/upc_ca_ona_hts"
PACKAGE = "festvox-ca-ona-hts"
LICENCE = "festvox-ca-ona-hts (Festcat, Universitat Politècnica de Catalunya): LGPL-2.1+"

# English phone -> Catalan phone, or (unstressed, stressed) for vowels; None drops the phone.
PHONES = {
    "aa": ("ax", "a1"), "ae": ("E", "E1"), "ah": ("ax", "a1"), "ao": ("O", "O1"), "aw": ("ax", "a1"),
    "ax": "ax", "axr": "ax", "ay": ("ax", "a1"), "eh": ("e", "e1"), "er": ("ax", "E1"), "ey": ("e", "e1"),
    "ih": ("i", "i1"), "iy": ("i", "i1"), "ow": ("O", "o1"), "oy": ("O", "O1"), "uh": ("u", "u1"),
    "uw": ("u", "u1"),
    "b": "b", "d": "d", "g": "g", "p": "p", "t": "t", "k": "k", "f": "f", "s": "s", "v": "b", "m": "m",
    "n": "n", "l": "l", "r": "r", "z": "z", "ch": "S", "jh": "Z", "sh": "S", "zh": "Z", "dh": "d",
    "th": "t", "hh": None, "dx": "d", "el": "l", "em": "m", "en": "n", "ng": "n", "nx": "n", "w": "w",
    "y": "j", "pau": "pau", "h#": "pau",
}
# The front end's steps up to the pitch targets; the Catalan voice makes the wave.
_STEPS = "Initialize Text Token_POS Token POS Phrasify Word Pauses Intonation PostLex Duration Int_Targets"
_RENAME = """
(define (to_catalan u)
  (mapcar (lambda (s)
     (let ((m (assoc_string (item.name s) catalan_phones)))
       (cond ((not m) t)
             ((not (cadr m)) (item.delete s))
             ((string-equal (item.feat s "R:SylStructure.parent.stress") "1") (item.set_name s (car (cddr m))))
             (t (item.set_name s (cadr m))))))
   (utt.relation.items u 'Segment))
  u)
"""


def phone_table():
    """The map as a Scheme association list: (english unstressed stressed), nil to drop."""
    rows = []
    for english, catalan in PHONES.items():
        if catalan is None:
            rows.append(f'("{english}" nil nil)')
        else:
            unstressed, stressed = catalan if isinstance(catalan, tuple) else (catalan, catalan)
            rows.append(f'("{english}" "{unstressed}" "{stressed}")')
    return "(set! catalan_phones '(" + " ".join(rows) + "))"


def _prelude():
    """The lines every script starts with: the English front end's voice and the renaming."""
    return ["(voice_kal_diphone)", phone_table(), _RENAME]


def _catalan_utterance(text):
    """Lines that leave `u` holding the text's utterance with Catalan phones (kal voice current)."""
    return [f'(set! u (Utterance Text "{accented_voices.festival_text(text)}"))',
            f"(mapcar (lambda (step) (step u)) (list {_STEPS}))",
            "(to_catalan u)"]


def script(texts, speeds, out_dir):
    lines = _prelude()
    for i, (text, speed) in enumerate(zip(texts, speeds)):
        lines += _catalan_utterance(text) + [
            "(voice_upc_ca_ona_hts)",
            f'(set! hts_engine_params (append hts_engine_params (list (list "-r" {speed:.2f}))))',
            "(Wave_Synth u)",
            f'(utt.save.wave u "{out_dir}/{i}.wav" \'riff)',
            "(voice_kal_diphone)",
        ]
    return "\n".join(lines) + "\n"


def render_batch(texts, rng, read, vary=True):
    """Renders texts in one festival process, each at a speaking rate of its own (0.85–1.2);
    returns what `read` (a wave file's path -> its signal) makes of each rendering."""
    speeds = [rng.uniform(0.85, 1.2) if vary else 1.0 for _ in texts]
    with tempfile.TemporaryDirectory() as tmp:
        accented_voices.run_festival(script(texts, speeds, tmp), tmp)
        return [read(os.path.join(tmp, f"{i}.wav")) for i in range(len(texts))]


def phones(text):
    """The Catalan phones the voice is asked to speak for a text (for inspection and tests)."""
    with tempfile.TemporaryDirectory() as tmp:
        accented_voices.run_festival("\n".join([
            *_prelude(), *_catalan_utterance(text),
            f'(set! fd (fopen "{tmp}/phones.txt" "w"))',
            "(mapcar (lambda (s) (format fd \"%s \" (item.name s))) (utt.relation.items u 'Segment))",
            "(fclose fd)"]) + "\n", tmp)
        with open(os.path.join(tmp, "phones.txt")) as f:
            return f.read().split()
