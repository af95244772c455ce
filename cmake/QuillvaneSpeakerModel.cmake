# The speaker-embedding model compiled into the engine. At build time the model kit exports
# the graph from the committed trained constants (tools/model-kit/speaker/trained) and
# quillvane-ort-convert turns it into ONNX Runtime's own format; the image is embedded with
# .incbin from a generated source in the build tree. Sets QUILLVANE_SPEAKER_IMAGE_SOURCES:
# the sources to add to the engine target.
set(QUILLVANE_PYTHON /usr/bin/python3 CACHE FILEPATH "Python interpreter with Debian's onnx and numpy")
set(_quillvane_speaker_kit "${PROJECT_SOURCE_DIR}/tools/model-kit/speaker")
set(QUILLVANE_SPEAKER_ONNX "${CMAKE_CURRENT_BINARY_DIR}/speaker-embedding.onnx")
set(QUILLVANE_SPEAKER_IMAGE "${CMAKE_CURRENT_BINARY_DIR}/speaker-embedding.ort")

# The converter is a build tool linked with the project's sanitizer flags; the runtime's
# process-lifetime allocations are not leaks worth failing the build for.
add_custom_command(
  OUTPUT "${QUILLVANE_SPEAKER_IMAGE}"
  BYPRODUCTS "${QUILLVANE_SPEAKER_ONNX}"
  COMMAND "${QUILLVANE_PYTHON}" "${_quillvane_speaker_kit}/export.py"
          --constants "${_quillvane_speaker_kit}/trained" --out "${QUILLVANE_SPEAKER_ONNX}"
  COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
          "$<TARGET_FILE:quillvane-ort-convert>" "${QUILLVANE_SPEAKER_ONNX}" "${QUILLVANE_SPEAKER_IMAGE}"
  DEPENDS "${_quillvane_speaker_kit}/export.py" "${_quillvane_speaker_kit}/frontend.py"
          "${_quillvane_speaker_kit}/trained/feature_mean.npy" "${_quillvane_speaker_kit}/trained/projection.npy"
          quillvane-ort-convert
  COMMENT "Exporting the speaker-embedding model and converting it to ORT format"
  VERBATIM)

set(_quillvane_speaker_source "${CMAKE_CURRENT_BINARY_DIR}/speaker-embedding-image.c")
configure_file("${CMAKE_CURRENT_LIST_DIR}/speaker-embedding-image.c.in" "${_quillvane_speaker_source}" @ONLY)
set_source_files_properties("${_quillvane_speaker_source}" PROPERTIES OBJECT_DEPENDS "${QUILLVANE_SPEAKER_IMAGE}")
set(QUILLVANE_SPEAKER_IMAGE_SOURCES "${_quillvane_speaker_source}" "${QUILLVANE_SPEAKER_IMAGE}")
