"""The engine's C interface through ctypes: streams a file's audio the way a live source
would (100 ms blocks, a transcription request after each) and returns the completed lines."""

import ctypes
import os

import numpy as np

MEDIUM_STREAMING = 5


class Option(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("value", ctypes.c_char_p)]


class Line(ctypes.Structure):
    _fields_ = [("text", ctypes.c_char_p), ("audio_data", ctypes.POINTER(ctypes.c_float)),
                ("audio_data_count", ctypes.c_uint64), ("start_time", ctypes.c_float),
                ("duration", ctypes.c_float), ("id", ctypes.c_uint64), ("is_complete", ctypes.c_uint8),
                ("is_updated", ctypes.c_uint8), ("is_new", ctypes.c_uint8), ("has_text_changed", ctypes.c_uint8),
                ("has_speaker_id", ctypes.c_uint8), ("speaker_id", ctypes.c_uint64),
                ("speaker_index", ctypes.c_uint32), ("last_transcription_latency_ms", ctypes.c_uint32)]


class Transcript(ctypes.Structure):
    _fields_ = [("lines", ctypes.POINTER(Line)), ("line_count", ctypes.c_uint64)]


class Engine:
    def __init__(self, library, model_dir, options):
        lib = ctypes.CDLL(library)
        lib.quillvane_load_transcriber_from_files.argtypes = [
            ctypes.c_char_p, ctypes.c_uint32, ctypes.POINTER(Option), ctypes.c_uint64, ctypes.c_int32]
        lib.quillvane_transcribe_add_audio_to_stream.argtypes = [
            ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(ctypes.c_float), ctypes.c_uint64, ctypes.c_int32,
            ctypes.c_uint32]
        lib.quillvane_transcribe_stream.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_uint32,
                                                    ctypes.POINTER(ctypes.POINTER(Transcript))]
        self.lib = lib
        opts = (Option * max(1, len(options)))(*[Option(k.encode(), v.encode()) for k, v in options.items()])
        self.handle = lib.quillvane_load_transcriber_from_files(
            os.fsencode(model_dir), MEDIUM_STREAMING, opts, len(options), 20000)
        if self.handle < 0:
            raise RuntimeError(f"the engine could not load {model_dir}")

    def close(self):
        self.lib.quillvane_free_transcriber(self.handle)

    def _lines(self, stream):
        out = ctypes.POINTER(Transcript)()
        if self.lib.quillvane_transcribe_stream(self.handle, stream, 0, ctypes.byref(out)) != 0:
            raise RuntimeError("transcribe_stream failed")
        t = out.contents
        return [(t.lines[i].id, (t.lines[i].text or b"").decode("utf-8", "replace"),
                 np.ctypeslib.as_array(t.lines[i].audio_data, (t.lines[i].audio_data_count,)).copy()
                 if t.lines[i].audio_data and t.lines[i].audio_data_count else np.zeros(0, np.float32))
                for i in range(t.line_count)]

    def stream(self, audio, rate=16000, block_seconds=0.1, tail_seconds=1.5):
        """Feeds audio in blocks with a request after each; returns [(text, line audio)].
        The audio is followed by `tail_seconds` of silence, the pause after speech in a
        meeting, so that the voice-activity detector completes the last line as it would in a
        meeting (stopping the stream completes a line still open, too)."""
        stream = self.lib.quillvane_create_stream(self.handle, 0)
        self.lib.quillvane_start_stream(self.handle, stream)
        audio = np.concatenate([np.asarray(audio, dtype=np.float32), np.zeros(int(rate * tail_seconds), np.float32)])
        block = int(rate * block_seconds)
        for at in range(0, len(audio), block):
            piece = audio[at:at + block]
            self.lib.quillvane_transcribe_add_audio_to_stream(
                self.handle, stream, piece.ctypes.data_as(ctypes.POINTER(ctypes.c_float)), len(piece), rate, 0)
            self._lines(stream)
        self.lib.quillvane_stop_stream(self.handle, stream)
        lines = sorted(self._lines(stream))
        self.lib.quillvane_free_stream(self.handle, stream)
        return [(text, a) for _, text, a in lines]
