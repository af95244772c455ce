"""The kit's vocabulary and the tokenizer.bin format.

tokenizer.bin is a plain concatenation of records, one per token identifier: a length byte
L0 (0 = empty entry), a second byte L1 when L0 >= 128 (length = L1 * 128 + L0 - 128), then
the token's bytes. No header, no count.
"""

SPACE_MARKER = "\u2581"  # "▁", stands for a space inside token strings

PAD_ID = 0
BOS_ID = 1
EOS_ID = 2
UNK_ID = 3

_SPECIALS = ["<pad>", "<s>", "</s>", "<unk>", "<noise>", "<0x0A>"]
_LETTERS = [chr(c) for c in range(ord("a"), ord("z") + 1)]
_WORDS = ["the", "and", "to", "of", "is", "in", "on", "it"]
_SUFFIXES = ["ing", "er", "ed", "th", "'s"]
_PUNCTUATION = [".", ",", "?", "!", "'", "-", ":", ";"]
_OTHER = ["\u00e9", "\u00fc", "\u00f1", "\u00df", "\u2014", "\u20ac"]  # é ü ñ ß — €

# Identifiers the fixture decoders never choose (besides the start token).
SUPPRESSED_IDS = (PAD_ID, BOS_ID, UNK_ID)


def tokens():
    """The vocabulary in identifier order (strings)."""
    vocab = list(_SPECIALS)
    vocab.append(SPACE_MARKER)
    vocab += _LETTERS
    vocab += [SPACE_MARKER + letter for letter in _LETTERS]
    vocab += [SPACE_MARKER + word for word in _WORDS] + _SUFFIXES
    vocab += _PUNCTUATION
    vocab += _OTHER
    vocab += [SPACE_MARKER + "I", SPACE_MARKER + "The", SPACE_MARKER + "A"]
    return vocab


def tokens_bytes():
    return [t.encode("utf-8") for t in tokens()]


def encode_record(token_bytes):
    length = len(token_bytes)
    if length == 0:
        return b"\x00"
    if length < 128:
        return bytes([length]) + token_bytes
    if length > 127 * 128 + 127:
        raise ValueError(f"token of {length} bytes is too long for tokenizer.bin")
    return bytes([128 + length % 128, length // 128]) + token_bytes


def tokenizer_bytes(vocab):
    """Serialises a list of str/bytes tokens (None or b"" for an empty entry)."""
    out = bytearray()
    for token in vocab:
        data = b"" if token is None else (token.encode("utf-8") if isinstance(token, str) else token)
        out += encode_record(data)
    return bytes(out)


def write_tokenizer(path, vocab=None):
    with open(path, "wb") as f:
        f.write(tokenizer_bytes(tokens() if vocab is None else vocab))


def read_tokenizer(path):
    """Reads tokenizer.bin into a list of byte strings (the file loader's rules)."""
    with open(path, "rb") as f:
        data = f.read()
    entries, pos = [], 0
    while pos < len(data):
        length = data[pos]
        pos += 1
        if length >= 128:
            high = data[pos] if pos < len(data) else 0
            pos += 1
            length = high * 128 + (length - 128)
        chunk = data[pos:pos + length]
        entries.append(chunk + b"\x00" * (length - len(chunk)))
        pos += length
    return entries


def decode(entries, ids):
    """Token identifiers to text: special entries dropped, markers to spaces, trimmed."""
    buf = bytearray()
    for i in ids:
        if i < 0 or i >= len(entries):
            raise IndexError(f"token {i} out of range")
        entry = entries[i]
        if not entry:
            raise ValueError(f"Invalid token {i}")
        if len(entry) >= 3 and entry[:1] == b"<" and entry[-1:] == b">":
            continue
        buf += entry
    text = bytes(buf).replace(SPACE_MARKER.encode("utf-8"), b" ")
    return text.strip(b" \t").decode("utf-8", errors="replace")
