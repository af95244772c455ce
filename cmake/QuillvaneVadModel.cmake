# The voice-activity model compiled into the engine: the pinned Silero v5 file from
# scripts/setup is checked against its SHA-256 (at configure time and again whenever it
# changes at build time), its 16 kHz network is derived from it as a graph that takes a
# batch of windows (scripts/make-batched-vad.py, with Debian's python3-onnx), and that is
# embedded with .incbin from a generated source in the build tree. Sets
# QUILLVANE_VAD_IMAGE_SOURCES (the sources to add to the engine target) and
# QUILLVANE_VAD_ORIGINAL_IMAGE (the checked original, which tests compare against).
set(QUILLVANE_VAD_MODEL "${QUILLVANE_DEPS_DIR}/models/silero_vad_v5.onnx" CACHE FILEPATH
    "The Silero v5 voice-activity model compiled into the engine")
set(QUILLVANE_VAD_MODEL_SHA256 2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f)
set(QUILLVANE_SYSTEM_PYTHON /usr/bin/python3 CACHE FILEPATH "Python interpreter that has Debian's onnx package")

if(NOT EXISTS "${QUILLVANE_VAD_MODEL}")
  message(FATAL_ERROR "Voice-activity model not found at ${QUILLVANE_VAD_MODEL}: run scripts/setup first")
endif()
file(SHA256 "${QUILLVANE_VAD_MODEL}" _quillvane_vad_sha256)
if(NOT _quillvane_vad_sha256 STREQUAL QUILLVANE_VAD_MODEL_SHA256)
  message(FATAL_ERROR "SHA-256 mismatch for ${QUILLVANE_VAD_MODEL}:\n  expected ${QUILLVANE_VAD_MODEL_SHA256}\n"
                      "  found    ${_quillvane_vad_sha256}\nRun scripts/setup to fetch the pinned file again.")
endif()

set(QUILLVANE_VAD_ORIGINAL_IMAGE "${CMAKE_CURRENT_BINARY_DIR}/silero_vad_v5.onnx" CACHE INTERNAL "")
set(_quillvane_vad_verify "${CMAKE_CURRENT_LIST_DIR}/QuillvaneVerifySha256.cmake")
add_custom_command(
  OUTPUT "${QUILLVANE_VAD_ORIGINAL_IMAGE}"
  COMMAND "${CMAKE_COMMAND}" "-DINPUT=${QUILLVANE_VAD_MODEL}" "-DOUTPUT=${QUILLVANE_VAD_ORIGINAL_IMAGE}"
          "-DSHA256=${QUILLVANE_VAD_MODEL_SHA256}" -P "${_quillvane_vad_verify}"
  DEPENDS "${QUILLVANE_VAD_MODEL}" "${_quillvane_vad_verify}"
  COMMENT "Checking the SHA-256 of the voice-activity model"
  VERBATIM)

set(QUILLVANE_VAD_IMAGE "${CMAKE_CURRENT_BINARY_DIR}/silero-vad-16k-batched.onnx")
set(_quillvane_vad_derive "${PROJECT_SOURCE_DIR}/scripts/make-batched-vad.py")
add_custom_command(
  OUTPUT "${QUILLVANE_VAD_IMAGE}"
  COMMAND "${QUILLVANE_SYSTEM_PYTHON}" "${_quillvane_vad_derive}" "${QUILLVANE_VAD_ORIGINAL_IMAGE}"
          "${QUILLVANE_VAD_IMAGE}"
  DEPENDS "${QUILLVANE_VAD_ORIGINAL_IMAGE}" "${_quillvane_vad_derive}"
  COMMENT "Deriving the batched 16 kHz voice-activity model"
  VERBATIM)

set(_quillvane_vad_source "${CMAKE_CURRENT_BINARY_DIR}/silero-vad-image.c")
configure_file("${CMAKE_CURRENT_LIST_DIR}/silero-vad-image.c.in" "${_quillvane_vad_source}" @ONLY)
set_source_files_properties("${_quillvane_vad_source}" PROPERTIES OBJECT_DEPENDS "${QUILLVANE_VAD_IMAGE}")
set(QUILLVANE_VAD_IMAGE_SOURCES "${_quillvane_vad_source}" "${QUILLVANE_VAD_IMAGE}")
