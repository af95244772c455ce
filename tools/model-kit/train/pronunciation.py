"""Accents: the same words said with some of their phones swapped for their neighbours.

Every speaker of English realises a few phones in a way of their own (a dental t for th, a
tense i for the lax one, a flap for t, s towards sh); an accent is a handful of such swaps
made consistently. A renderer asks `draw_accent` for one: a few rules of the table, each
applied to a phone with the accent's probability. The text the recogniser learns stays the
sentence that was meant, so it learns to read the words through the accent.

Two phone alphabets are covered: festival's English phones ("radio": its lexicon's and the
accented voices' plans) and espeak-ng's phoneme mnemonics (`espeak-ng -x` writes them and
reads them back between [[ and ]]).
"""

import numpy as np

# phone -> neighbours an accent may say instead, festival's English phones.
RADIO_RULES = {
    "iy": ["ih"], "ih": ["iy", "eh"], "eh": ["ih", "ae", "ey"], "ae": ["eh", "aa"],
    "aa": ["ao", "ae"], "ao": ["aa", "ow"], "ow": ["ao", "uw"], "uh": ["uw", "ah"],
    "uw": ["uh"], "ah": ["ax", "aa"], "ax": ["ah", "ih"], "er": ["ah", "ax"],
    "ey": ["eh"], "ay": ["aa", "ey"], "aw": ["aa"], "oy": ["ao"],
    "th": ["t", "f"], "dh": ["d", "v"], "t": ["d", "dx"], "d": ["dx", "t"],
    "s": ["sh", "z"], "z": ["s"], "sh": ["s"], "v": ["f", "b"], "ng": ["n"],
    "w": ["v"], "p": ["b"], "k": ["g"], "ch": ["sh"], "jh": ["zh", "ch"],
}

# The same for espeak-ng's English phoneme mnemonics.
ESPEAK_RULES = {
    "i:": ["I"], "I": ["i:", "E"], "E": ["I", "a", "eI"], "a": ["E", "A:"], "A:": ["O:", "a"],
    "O:": ["A:", "oU"], "oU": ["O:", "u:"], "U": ["u:", "V"], "u:": ["U"], "V": ["@", "A:"],
    "@": ["V", "I"], "3:": ["V", "@"], "eI": ["E"], "aI": ["A:", "eI"], "aU": ["A:"],
    "OI": ["O:"], "T": ["t", "f"], "D": ["d", "v"], "t": ["d"], "d": ["t"], "s": ["S", "z"],
    "z": ["s"], "S": ["s"], "v": ["f", "b"], "N": ["n"], "w": ["v"], "p": ["b"], "k": ["g"],
    "tS": ["S"], "dZ": ["Z", "tS"],
}

# espeak-ng's English phonemes of more than one character; anything else is one character
# (a single-letter phoneme, a stress mark, a pause or a word break).
ESPEAK_LONG = sorted(["aI@", "aU@", "i@3", "aI3", "aI", "aU", "eI", "OI", "oU", "@U", "i:", "u:",
                      "O:", "A:", "3:", "e@", "I@", "U@", "a#", "I#", "I2", "@2", "@5", "@L", "0#",
                      "A@", "O@", "o@", "i@", "E2", "E#", "tS", "dZ", "t[", "d[", "n-", "l-", "r-",
                      "w#", "_:"], key=len, reverse=True)

# Utterances of a shard that get an accent, the rules an accent has and how often it applies them.
SHARE = 0.7
RULES_PER_ACCENT = (3, 9)
APPLY = (0.5, 1.0)


def draw_accent(rng, rules):
    """An accent: ({phone: the phone said instead}, probability of each swap). None for an
    utterance said as the synthesiser says it (1 - SHARE of them)."""
    if rng.random() >= SHARE:
        return None
    phones = sorted(rules)
    count = int(rng.integers(RULES_PER_ACCENT[0], RULES_PER_ACCENT[1] + 1))
    chosen = rng.choice(len(phones), count, replace=False)
    swaps = {}
    for k in sorted(chosen):
        phone = phones[k]
        swaps[phone] = rules[phone][int(rng.integers(len(rules[phone])))]
    return swaps, float(rng.uniform(*APPLY))


def apply(phones, accent, rng):
    """The phones (a list of names) as the accent says them."""
    if accent is None:
        return list(phones)
    swaps, probability = accent
    return [swaps[p] if p in swaps and rng.random() < probability else p for p in phones]


def espeak_tokens(mnemonics):
    """espeak-ng's phoneme mnemonics split into phonemes, marks and breaks; joined again they
    give back the input."""
    tokens, i = [], 0
    while i < len(mnemonics):
        for long in ESPEAK_LONG:
            if mnemonics.startswith(long, i):
                tokens.append(long)
                i += len(long)
                break
        else:
            tokens.append(mnemonics[i])
            i += 1
    return tokens


def espeak_accented(mnemonics, accent, rng):
    """`espeak-ng -x` output (one line per clause) said with an accent, as [[...]] input."""
    clauses = [line.strip() for line in mnemonics.splitlines() if line.strip()]
    return "[[" + " _: ".join("".join(apply(espeak_tokens(c), accent, rng)) for c in clauses) + "]]"


def festival_hook():
    """Scheme that swaps the Segment names of each utterance after festival's post-lexical
    rules, by the alist `qv_swaps` with probability `qv_apply` (festival's own seeded `rand`).
    It must follow the voice's selection, which sets the post-lexical hooks afresh."""
    return ("(set! qv_swaps nil)\n(set! qv_apply 0)\n"
            "(define (qv_accent utt)\n"
            "  (mapcar (lambda (seg)\n"
            "    (let ((swap (assoc_string (item.name seg) qv_swaps)))\n"
            "      (if (and swap (< (rand) qv_apply)) (item.set_name seg (cadr swap)))))\n"
            "    (utt.relation.items utt 'Segment))\n"
            "  utt)\n"
            "(set! postlex_rules_hooks (append postlex_rules_hooks (list qv_accent)))\n")


def festival_accent(accent, rng):
    """Scheme that makes the next utterance use `accent` (None: none), seeded from `rng`."""
    if accent is None:
        return "(set! qv_swaps nil)"
    swaps, probability = accent
    alist = " ".join(f'("{a}" "{b}")' for a, b in sorted(swaps.items()))
    return f"(set! qv_swaps '({alist}))\n(set! qv_apply {probability:.3f})\n(srand {int(rng.integers(1, 2**31))})"
