# Libraries come from Debian's -dev packages, installed by scripts/setup.
find_package(PkgConfig REQUIRED)

function(yolt_require_pkg var module package)
  pkg_check_modules(${var} IMPORTED_TARGET ${module})
  if(NOT ${var}_FOUND)
    message(FATAL_ERROR "yolt needs ${module}: install the Debian package ${package} (scripts/setup does this).")
  endif()
endfunction()

yolt_require_pkg(PCRE2 libpcre2-8 libpcre2-dev)
yolt_require_pkg(UTF8PROC libutf8proc libutf8proc-dev)
# Spreadsheet workbooks: read over libzip and pugixml (xlsx, xlsm, xlsb, ods), .xls with a reader
# of its own; .xlsx written by the file bridge itself, deflated with zlib. Only the file bridge's
# own .cpp files include them.
yolt_require_pkg(ZLIB zlib zlib1g-dev)
yolt_require_pkg(LIBZIP libzip libzip-dev)
yolt_require_pkg(PUGIXML pugixml libpugixml-dev)

find_package(fmt QUIET)
if(NOT fmt_FOUND)
  message(FATAL_ERROR "yolt needs fmt: install the Debian package libfmt-dev (scripts/setup does this).")
endif()
find_path(HINNANT_DATE_INCLUDE date/date.h)
if(NOT HINNANT_DATE_INCLUDE)
  message(FATAL_ERROR "yolt needs Howard Hinnant's date: install libhowardhinnant-date-dev (scripts/setup does this).")
endif()
find_package(Boost QUIET COMPONENTS context)
if(NOT Boost_FOUND)
  message(FATAL_ERROR "yolt needs Boost.Context: install libboost-context-dev (scripts/setup does this).")
endif()

find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND)
  message(FATAL_ERROR "yolt needs nlohmann-json: install the Debian package nlohmann-json3-dev (scripts/setup does this).")
endif()
find_path(TOMLPP_INCLUDE toml++/toml.h)
if(NOT TOMLPP_INCLUDE)
  message(FATAL_ERROR "yolt needs toml++: install the Debian package libtomlplusplus-dev (scripts/setup does this).")
endif()
find_package(Threads REQUIRED)
find_package(OpenSSL QUIET COMPONENTS Crypto)
if(NOT OpenSSL_FOUND)
  message(FATAL_ERROR "yolt needs OpenSSL's libcrypto: install the Debian package libssl-dev (scripts/setup does this).")
endif()

# The decimal elementary functions compute in 113-bit binary floating point (GCC's libquadmath).
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LIBRARIES quadmath)
check_cxx_source_compiles("#include <quadmath.h>
int main() { __float128 x = 2; return sqrtq(x) > 1 ? 0 : 1; }" YOLT_HAVE_QUADMATH)
unset(CMAKE_REQUIRED_LIBRARIES)
if(NOT YOLT_HAVE_QUADMATH)
  message(FATAL_ERROR "yolt needs libquadmath: install the Debian package libgcc-12-dev (scripts/setup does this).")
endif()

add_library(yolt_deps INTERFACE)
target_include_directories(yolt_deps INTERFACE ${HINNANT_DATE_INCLUDE})
target_link_libraries(yolt_deps INTERFACE PkgConfig::PCRE2 PkgConfig::UTF8PROC fmt::fmt Boost::context
  nlohmann_json::nlohmann_json Threads::Threads quadmath)

# The digests of the blob module; only the standard library layer links it.
add_library(yolt_crypto INTERFACE)
target_link_libraries(yolt_crypto INTERFACE OpenSSL::Crypto)

# The workbook writer and readers of the front end.
add_library(yolt_workbook_libs INTERFACE)
target_link_libraries(yolt_workbook_libs INTERFACE PkgConfig::ZLIB PkgConfig::LIBZIP PkgConfig::PUGIXML)
