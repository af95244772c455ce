// Loads the speech model that the options name and puts it behind the segment transcriber
// interface: the non-streaming model for architectures 0 and 1, the streaming model for 2
// to 5, nothing when the options ask for no speech model.
#ifndef QUILLVANE_SEGMENT_TRANSCRIBER_LOADER_H
#define QUILLVANE_SEGMENT_TRANSCRIBER_LOADER_H

#include <memory>

#include "core/segment-transcriber.h"
#include "core/transcriber-options.h"

namespace quillvane {

// Null for kModelSourceNone. Raises std::runtime_error with the load failure's text.
std::unique_ptr<SegmentTranscriber> load_segment_transcriber(const TranscriberOptions& options);

}  // namespace quillvane

#endif  // QUILLVANE_SEGMENT_TRANSCRIBER_LOADER_H
