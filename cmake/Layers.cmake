# The program's layers, lowest first: each folder is a static library that links only the
# layers below it, and cmake/check_layers.cmake refuses (at build time) an include that
# points upward. check, run and modules form one layer: the checker, the evaluator and the
# user functions call each other.
set(YOLT_SRC ${PROJECT_SOURCE_DIR}/src)

# Units a unity build compiles on their own (cmake/unity_skip.txt), for targets here and in tests/
# and bench/.
set(YOLT_UNITY_SKIP_FILE ${PROJECT_SOURCE_DIR}/cmake/unity_skip.txt)
file(STRINGS ${YOLT_UNITY_SKIP_FILE} YOLT_UNITY_SKIP REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${YOLT_UNITY_SKIP_FILE})
function(yolt_unity_sources target)
  foreach(source IN LISTS ARGN)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
    if(rel IN_LIST YOLT_UNITY_SKIP)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# A layer holds the sources of its folders and their subfolders.
function(yolt_layer name)
  cmake_parse_arguments(LAYER "" "" "DIRS;DEPS;EXTRA;EXCLUDE" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS LAYER_DIRS)
    file(GLOB_RECURSE dir_sources CONFIGURE_DEPENDS ${YOLT_SRC}/${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  foreach(excluded IN LISTS LAYER_EXCLUDE)
    list(REMOVE_ITEM sources ${YOLT_SRC}/${excluded})
  endforeach()
  add_library(${name} STATIC ${sources} ${LAYER_EXTRA})
  yolt_unity_sources(${name} ${sources})
  target_include_directories(${name} PUBLIC ${YOLT_SRC})
  target_compile_options(${name} PUBLIC -Wall -Wextra -Wshadow)
  target_compile_definitions(${name} PUBLIC YOLT_VERSION="${PROJECT_VERSION}")
  target_link_libraries(${name} PUBLIC ${LAYER_DEPS})
  add_dependencies(${name} yolt_layer_check)
endfunction()

file(GLOB_RECURSE YOLT_ALL_SOURCES CONFIGURE_DEPENDS ${YOLT_SRC}/*.cpp ${YOLT_SRC}/*.hpp)
set(YOLT_LAYER_STAMP ${PROJECT_BINARY_DIR}/generated/layers.stamp)
add_custom_command(
  OUTPUT ${YOLT_LAYER_STAMP}
  COMMAND ${CMAKE_COMMAND} -DSRC=${YOLT_SRC} -DSTAMP=${YOLT_LAYER_STAMP}
          -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
  DEPENDS ${YOLT_ALL_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
  COMMENT "Checking that includes point down the layers")
add_custom_target(yolt_layer_check DEPENDS ${YOLT_LAYER_STAMP})

# The engine.
yolt_layer(yolt_ground DIRS engine/ground DEPS yolt_deps)
yolt_layer(yolt_values DIRS engine/values DEPS yolt_ground)
yolt_layer(yolt_holidays DIRS engine/holidays DEPS yolt_values)
# The TOML reader is used header-only by the calendar file reader alone.
target_include_directories(yolt_holidays PRIVATE ${TOMLPP_INCLUDE})
yolt_layer(yolt_syntax DIRS engine/syntax DEPS yolt_values)
yolt_layer(yolt_operators DIRS engine/operators DEPS yolt_syntax)
yolt_layer(yolt_language DIRS engine/check engine/run engine/modules DEPS yolt_operators yolt_holidays)
yolt_layer(yolt_tools DIRS engine/tools DEPS yolt_language)
yolt_layer(yolt_functions DIRS engine/functions DEPS yolt_tools)
yolt_layer(yolt_tables DIRS engine/tables DEPS yolt_functions)
yolt_layer(yolt_stdlib DIRS engine/stdlib DEPS yolt_tables yolt_crypto EXTRA ${YOLT_EMBEDDED_SOURCES})

# The front end: rendering, data files, subcommands, the REPL and the language server, and the
# command line that routes to them (main.cpp apart, for the program alone).
yolt_layer(yolt_terminal DIRS terminal DEPS yolt_stdlib)
yolt_layer(yolt_files DIRS files DEPS yolt_terminal yolt_workbook_libs)
yolt_layer(yolt_commands DIRS commands DEPS yolt_files)
yolt_layer(yolt_repl DIRS repl DEPS yolt_terminal)
yolt_layer(yolt_lsp DIRS lsp DEPS yolt_commands)
yolt_layer(yolt_cli DIRS cli DEPS yolt_commands yolt_repl yolt_lsp EXCLUDE cli/main.cpp)

# Everything but main, for the program, the tests and the benchmarks.
add_library(yolt_engine INTERFACE)
target_link_libraries(yolt_engine INTERFACE yolt_cli)
