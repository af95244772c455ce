# ONNX Runtime 1.23 (library from the npm package, C headers from Debian's 1.21 package),
# as installed by scripts/setup. Provides the imported target onnxruntime::onnxruntime.
set(QUILLVANE_ORT_ROOT "${QUILLVANE_DEPS_DIR}/onnxruntime-1.23.2" CACHE PATH "ONNX Runtime prefix")
find_path(QUILLVANE_ORT_INCLUDE_DIR onnxruntime_c_api.h
  PATHS "${QUILLVANE_ORT_ROOT}/include/onnxruntime" NO_DEFAULT_PATH)
find_library(QUILLVANE_ORT_LIBRARY NAMES onnxruntime
  PATHS "${QUILLVANE_ORT_ROOT}/lib" NO_DEFAULT_PATH)
if(NOT QUILLVANE_ORT_INCLUDE_DIR OR NOT QUILLVANE_ORT_LIBRARY)
  message(FATAL_ERROR "ONNX Runtime not found under ${QUILLVANE_ORT_ROOT}: run scripts/setup first")
endif()
get_filename_component(QUILLVANE_ORT_LIBRARY_REAL "${QUILLVANE_ORT_LIBRARY}" REALPATH)

add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${QUILLVANE_ORT_LIBRARY_REAL}"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_INCLUDE_DIRECTORIES "${QUILLVANE_ORT_INCLUDE_DIR}")

# The installed engine finds the runtime beside itself (run path $ORIGIN).
install(FILES "${QUILLVANE_ORT_LIBRARY_REAL}" DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RENAME libonnxruntime.so.1)
