/* Built by installed-c-api-test.sh against an installed prefix only, through pkg-config. */
#include <quillvane-c-api.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

/* Counts a failed condition and carries on, so one run reports each mismatch with its source text
   and line. The do-while wrapper makes the macro a single statement that takes a semicolon, so it
   also works under an unbraced if. */
#define CHECK(condition)                                             \
  do {                                                               \
    if (!(condition)) {                                              \
      printf("check failed at line %d: %s\n", __LINE__, #condition); \
      ++failures;                                                    \
    }                                                                \
  } while (0)

int main(void) {
  CHECK(quillvane_get_version() == 20000);
  CHECK(QUILLVANE_HEADER_VERSION == 20000);
  CHECK(strcmp(quillvane_error_to_string(0), "Success") == 0);
  CHECK(strcmp(quillvane_error_to_string(-1), "Unknown error") == 0);
  CHECK(strcmp(quillvane_error_to_string(-2), "Invalid handle") == 0);
  CHECK(strcmp(quillvane_error_to_string(-3), "Invalid argument") == 0);
  /* One code past the named ones and one positive code: both must fall back to the text that -1
     has. */
  CHECK(strcmp(quillvane_error_to_string(-4), "Unknown error") == 0);
  CHECK(strcmp(quillvane_error_to_string(7), "Unknown error") == 0);

  /* These numbers hold where pointers take 8 bytes: an option is two string pointers, 2 * 8 = 16.
     A field added, moved or resized in the header shows up here as a changed size or offset. */
  CHECK(sizeof(transcriber_option_t) == 16 && sizeof(transcript_t) == 16);
  CHECK(sizeof(transcript_line_t) == 64);
  CHECK(offsetof(transcript_line_t, audio_data) == 8 && offsetof(transcript_line_t, audio_data_count) == 16);
  CHECK(offsetof(transcript_line_t, start_time) == 24 && offsetof(transcript_line_t, duration) == 28);
  CHECK(offsetof(transcript_line_t, id) == 32 && offsetof(transcript_line_t, is_complete) == 40);
  CHECK(offsetof(transcript_line_t, has_speaker_id) == 44 && offsetof(transcript_line_t, speaker_id) == 48);
  CHECK(offsetof(transcript_line_t, speaker_index) == 56);
  CHECK(offsetof(transcript_line_t, last_transcription_latency_ms) == 60);

  /* The script compares standard error with the expected lines. */
  transcript_t* out = NULL;
  /* This program has loaded no transcriber, so both handles are unknown and give -2, "Invalid
     handle". */
  CHECK(quillvane_create_stream(42, 0) == -2);
  CHECK(quillvane_transcribe_stream(-1, 1, 0, &out) == -2);
  transcriber_option_t colour = {"colour", "red"};
  /* The three loads fail with the same -1, so only their messages on standard error tell them
     apart; adding or reordering calls changes that output. */
  CHECK(quillvane_load_transcriber_from_files("/nonexistent", 5, &colour, 1, QUILLVANE_HEADER_VERSION) == -1);
  CHECK(quillvane_load_transcriber_from_files("/nonexistent/models", 5, NULL, 0, QUILLVANE_HEADER_VERSION) == -1);
  CHECK(quillvane_load_transcriber_from_files("/nonexistent", 6, NULL, 0, QUILLVANE_HEADER_VERSION) == -1);
  /* The count itself would be a poor exit status: only its low 8 bits survive, so 256 failures
     would read as success. */
  return failures == 0 ? 0 : 1;
}
