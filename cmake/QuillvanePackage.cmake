# The CMake package of the installed libraries, beside their pkg-config files:
# find_package(Quillvane) gives Quillvane::quillvane and Quillvane::quillvane-voice.
include(CMakePackageConfigHelpers)
set(QUILLVANE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Quillvane")
install(EXPORT QuillvaneTargets NAMESPACE Quillvane:: DESTINATION "${QUILLVANE_CMAKE_DIR}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/QuillvaneConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/QuillvaneConfig.cmake" INSTALL_DESTINATION "${QUILLVANE_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/QuillvaneConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/QuillvaneConfig.cmake" "${PROJECT_BINARY_DIR}/QuillvaneConfigVersion.cmake"
  DESTINATION "${QUILLVANE_CMAKE_DIR}")
