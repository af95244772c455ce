// Names under which the application identifies itself and its data.
#pragma once

namespace quillvane::app {

inline constexpr char kApplicationIdentifier[] = "org.quillvane.Quillvane";
inline constexpr char kDocumentTypeIdentifier[] = "org.quillvane.Quillvane.transcript";
inline constexpr char kLineMetadataAttributeName[] = "org.quillvane.Quillvane.transcriptLineMetadata";
// The serialised attributed text, as a marker inside the archive and as a clipboard type.
inline constexpr char kAttributedTextArchiveType[] = "org.quillvane.Quillvane.attributedText";
inline constexpr char kAttributedTextMimeType[] = "application/x-org.quillvane.Quillvane.attributedText";
// A document package is a directory whose name ends with this extension.
inline constexpr char kPackageExtension[] = ".quillvane";

}  // namespace quillvane::app
