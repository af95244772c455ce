// Quillvane Voice: the C++ client binding of the Quillvane speech engine.
//
// Transcriber loads a model directory and makes streams; a Stream is fed audio and
// delivers line events (LineStarted, LineUpdated, LineTextChanged, LineCompleted,
// TranscriptError) to its listeners; MicTranscriber transcribes the microphone live;
// loadWAVFile reads WAV files. Engine failures are thrown as QuillvaneError.
#ifndef QUILLVANE_VOICE_QUILLVANE_VOICE_H
#define QUILLVANE_VOICE_QUILLVANE_VOICE_H

#include "binding-types.h"
#include "mic-transcriber.h"
#include "quillvane-api.h"
#include "quillvane-error.h"
#include "stream.h"
#include "transcriber.h"
#include "transcript-event.h"
#include "transcript-line.h"
#include "transcript.h"
#include "wav-error.h"
#include "wav-file.h"

#endif  // QUILLVANE_VOICE_QUILLVANE_VOICE_H
