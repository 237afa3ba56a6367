# The standard library's module sources (src/engine/stdlib/**/*.yolt) are compiled into the
# binary: each becomes an array of its bytes in a generated source file.
file(GLOB_RECURSE YOLT_STDLIB_YOLT CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/engine/stdlib/*.yolt)
set(YOLT_EMBEDDED_CPP ${PROJECT_BINARY_DIR}/generated/embedded_modules.cpp)
# The list travels to the script joined with "|": a ";" would split the command line.
string(REPLACE ";" "|" YOLT_STDLIB_YOLT_ARG "${YOLT_STDLIB_YOLT}")
add_custom_command(
  OUTPUT ${YOLT_EMBEDDED_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${YOLT_EMBEDDED_CPP} "-DINPUTS=${YOLT_STDLIB_YOLT_ARG}"
          -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${YOLT_STDLIB_YOLT} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Embedding the standard library's module sources"
  VERBATIM)
set(YOLT_EMBEDDED_SOURCES ${YOLT_EMBEDDED_CPP})
