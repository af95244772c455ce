/*
 * quillvane-c-api.h: the C interface of the Quillvane speech engine.
 *
 * Usage:
 *
 *     transcriber_option_t opts[] = {{"identify_speakers", "false"}};
 *     int32_t t = quillvane_load_transcriber_from_files(
 *         "/path/to/model-dir", QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING,
 *         opts, 1, QUILLVANE_HEADER_VERSION);
 *     int32_t s = quillvane_create_stream(t, 0);
 *     quillvane_start_stream(t, s);
 *     for (each block of captured audio) {
 *         quillvane_transcribe_add_audio_to_stream(t, s, samples, n, 48000, 0);
 *         transcript_t* out = NULL;
 *         if (quillvane_transcribe_stream(t, s, 0, &out) == QUILLVANE_ERROR_NONE) {
 *             // out->lines[0 .. out->line_count) with their change flags
 *         }
 *     }
 *     quillvane_stop_stream(t, s);
 *     quillvane_transcribe_stream(t, s, 0, &out);   // every line now complete
 *     quillvane_free_stream(t, s);
 *     quillvane_free_transcriber(t);
 *
 * Results: functions that return a code return QUILLVANE_ERROR_NONE (0) on success,
 * QUILLVANE_ERROR_UNKNOWN (-1) when the engine raised an error (a line describing it is
 * written to standard error), or QUILLVANE_ERROR_INVALID_HANDLE (-2) for a transcriber
 * handle that is negative or not loaded, or QUILLVANE_ERROR_INVALID_ARGUMENT (-3) for a null
 * out_transcript, null audio with a non-zero length, or a sample rate outside 1,000 to
 * 768,000 Hz (nothing is appended then). Every failure writes exactly one line. Functions
 * that create something return the new non-negative handle instead of 0.
 *
 * Ownership: option strings belong to the caller and are read only during the load call.
 * Everything reachable from a returned transcript_t belongs to the engine and stays valid
 * until the next call that updates the same stream (transcribe, start or free on it; for
 * quillvane_transcribe_without_streaming, the next such call on the same transcriber), and
 * never beyond quillvane_free_transcriber. Copy what you keep. Freeing an unknown
 * transcriber handle is a harmless no-op.
 *
 * Threads: the engine starts no threads of its own. Calls on different transcribers run
 * in parallel; calls on one transcriber may come from several threads, and calls on
 * different streams never wait for each other's model runs. Freeing a transcriber or a
 * stream while another call on it is running is safe: that call finishes on the object
 * it found, later calls get -2 (transcriber) or -1 (stream).
 *
 * Audio: samples are mono floats; NaN and infinite samples are taken as silence.
 */
#ifndef QUILLVANE_C_API_H
#define QUILLVANE_C_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(QUILLVANE_BUILDING_LIBRARY)
#define QUILLVANE_API __attribute__((visibility("default")))
#else
#define QUILLVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define QUILLVANE_HEADER_VERSION 20000

/* Result codes. */
#define QUILLVANE_ERROR_NONE 0
#define QUILLVANE_ERROR_UNKNOWN (-1)
#define QUILLVANE_ERROR_INVALID_HANDLE (-2)
#define QUILLVANE_ERROR_INVALID_ARGUMENT (-3)

/* Model architectures (argument model_arch). 0 and 1 are non-streaming
 * encoder-decoder models; 2 to 5 are streaming models. */
#define QUILLVANE_MODEL_ARCH_TINY 0u
#define QUILLVANE_MODEL_ARCH_BASE 1u
#define QUILLVANE_MODEL_ARCH_TINY_STREAMING 2u
#define QUILLVANE_MODEL_ARCH_BASE_STREAMING 3u
#define QUILLVANE_MODEL_ARCH_SMALL_STREAMING 4u
#define QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING 5u

/* Flags. Only quillvane_transcribe_stream honours FORCE_UPDATE: it then processes the
 * buffered audio even when less than the transcription interval has accumulated. */
#define QUILLVANE_FLAG_FORCE_UPDATE 1u

/* One option of the load call: a key (matched without regard to case) and its value as
 * text. See the option table in the README. */
typedef struct transcriber_option_t {
  const char* name;
  const char* value;
} transcriber_option_t;

/* One transcript line (64 bytes). Flags are 0 or 1. */
typedef struct transcript_line_t {
  const char* text;          /* well-formed UTF-8; NULL when the line has no text */
  const float* audio_data;   /* the line's 16 kHz mono audio; NULL when not returned */
  uint64_t audio_data_count; /* samples in audio_data */
  float start_time;          /* seconds from the stream's start to the first sample */
  float duration;            /* seconds */
  uint64_t id;               /* consecutive within a transcriber, random start */
  uint8_t is_complete;       /* the speaker stopped; the line will not change again */
  uint8_t is_updated;        /* touched by this call */
  uint8_t is_new;            /* first appearance in this call */
  uint8_t has_text_changed;  /* text differs from the previous call's */
  uint8_t has_speaker_id;    /* speaker_id and speaker_index are valid */
  uint64_t speaker_id;       /* speaker cluster identifier */
  uint32_t speaker_index;    /* 0-based order in which the transcriber met the speaker */
  uint32_t last_transcription_latency_ms;
} transcript_line_t;

/* The lines of a stream (or of one non-streaming call). lines may be NULL when
 * line_count is 0. */
typedef struct transcript_t {
  transcript_line_t* lines;
  uint64_t line_count;
} transcript_t;

/* Always 20000 (QUILLVANE_HEADER_VERSION of the library). */
QUILLVANE_API int32_t quillvane_get_version(void);

/* Static text for a result code; unknown codes give "Unknown error". */
QUILLVANE_API const char* quillvane_error_to_string(int32_t error_code);

/* Loads the models of the directory at path and returns a new transcriber handle
 * (0, 1, ... in the order of successful loads, never reused), or -1. */
QUILLVANE_API int32_t quillvane_load_transcriber_from_files(const char* path, uint32_t model_arch,
                                                            const transcriber_option_t* options, uint64_t options_count,
                                                            int32_t quillvane_version);

/* Frees the transcriber and all its streams. Unknown handles are ignored. */
QUILLVANE_API void quillvane_free_transcriber(int32_t transcriber_handle);

/* Segments and transcribes a whole buffer at once. On success *out_transcript holds
 * every line, complete, with fresh ids. flags is ignored. */
QUILLVANE_API int32_t quillvane_transcribe_without_streaming(int32_t transcriber_handle, const float* audio_data,
                                                             uint64_t audio_length, int32_t sample_rate, uint32_t flags,
                                                             transcript_t** out_transcript);

/* Creates an inactive stream and returns its handle (1, 2, ... per transcriber). */
QUILLVANE_API int32_t quillvane_create_stream(int32_t transcriber_handle, uint32_t flags);

QUILLVANE_API int32_t quillvane_free_stream(int32_t transcriber_handle, int32_t stream_handle);

/* Starts (or restarts) a stream: its lines are cleared, times restart at 0, and nothing of
 * the previous run (audio, voice activity, a request still running) reaches the new one. */
QUILLVANE_API int32_t quillvane_start_stream(int32_t transcriber_handle, int32_t stream_handle);

/* Stops a stream: audio still waiting is segmented and an open segment closes; the next
 * transcript gives that line its final transcription and speaker, and has every line
 * complete. */
QUILLVANE_API int32_t quillvane_stop_stream(int32_t transcriber_handle, int32_t stream_handle);

/* Buffers audio (any rate, mono float) on a started stream. Never runs a model. */
QUILLVANE_API int32_t quillvane_transcribe_add_audio_to_stream(int32_t transcriber_handle, int32_t stream_handle,
                                                               const float* new_audio_data, uint64_t audio_length,
                                                               int32_t sample_rate, uint32_t flags);

/* Segments and transcribes the buffered audio once enough has accumulated (or when
 * QUILLVANE_FLAG_FORCE_UPDATE is set) and returns all lines of the stream. */
QUILLVANE_API int32_t quillvane_transcribe_stream(int32_t transcriber_handle, int32_t stream_handle, uint32_t flags,
                                                  transcript_t** out_transcript);

#ifdef __cplusplus
}
#endif

#endif /* QUILLVANE_C_API_H */
