# Warnings and sanitizer switches shared by every target of the project.
add_compile_options(-Wall -Wextra)
if(QUILLVANE_WERROR)
  add_compile_options(-Werror)
endif()

if(QUILLVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUILLVANE_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # The fuzz targets find faults through the sanitizers, and need coverage feedback from
  # every library they reach, not only from their own source.
  set(QUILLVANE_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

if(QUILLVANE_SANITIZE AND QUILLVANE_TSAN)
  message(FATAL_ERROR "QUILLVANE_SANITIZE and QUILLVANE_TSAN cannot be combined")
endif()
if(QUILLVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # GCC 12 reports false "may be used uninitialized" warnings in instrumented standard
  # library code (std::regex, std::function); ordinary builds keep the warning.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
endif()
if(QUILLVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(QUILLVANE_SANITIZE OR QUILLVANE_TSAN)
  # Instrumented builds exist to run the tests: -O1 with line tables keeps reports readable
  # and halves their compile time against the build type's -O2 -g.
  add_compile_options(-O1 $<IF:$<CXX_COMPILER_ID:Clang>,-gline-tables-only,-g1>)
endif()

# Shared libraries are linked with every symbol resolved, except under clang's sanitizers,
# whose runtimes are linked into the executables only.
set(QUILLVANE_NO_UNDEFINED_LINK_OPTION -Wl,--no-undefined)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (QUILLVANE_SANITIZE OR QUILLVANE_TSAN))
  set(QUILLVANE_NO_UNDEFINED_LINK_OPTION "")
endif()
