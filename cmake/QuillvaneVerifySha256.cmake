# cmake -DINPUT=file -DSHA256=sum -DOUTPUT=copy -P QuillvaneVerifySha256.cmake
# Copies INPUT to OUTPUT only when its SHA-256 is the pinned one; fails the build otherwise.
file(SHA256 "${INPUT}" actual)
if(NOT actual STREQUAL SHA256)
  message(FATAL_ERROR "SHA-256 mismatch for ${INPUT}:\n  expected ${SHA256}\n  found    ${actual}\n"
                      "Run scripts/setup to fetch the pinned file again.")
endif()
file(COPY_FILE "${INPUT}" "${OUTPUT}" ONLY_IF_DIFFERENT)
