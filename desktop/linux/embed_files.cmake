# Turns files into a header holding each as a byte array, with a table of them by name.
# Usage: cmake -DFILES=<a|b|...> -DNAMES=<name-a|name-b|...> -DOUTPUT=<file.hpp> -DTABLE=<identifier>
#              -P embed_files.cmake
string(REPLACE "|" ";" FILES "${FILES}")
string(REPLACE "|" ";" NAMES "${NAMES}")
set(arrays "")
set(rows "")
list(LENGTH FILES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET FILES ${i} file)
  list(GET NAMES ${i} name)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "inline constexpr unsigned char ${TABLE}_${i}[] = {${bytes}};\n")
  string(APPEND rows "    {\"${name}\", ${TABLE}_${i}, sizeof ${TABLE}_${i}},\n")
endforeach()
set(text "// Generated from ${FILES}. Do not edit.\n#pragma once\n#include <cstddef>\n#include <string_view>\n\n"
         "struct EmbeddedFile {\n  std::string_view name;\n  const unsigned char* data;\n  std::size_t size;\n};\n\n"
         "${arrays}\ninline constexpr EmbeddedFile ${TABLE}[] = {\n${rows}};\n")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
write_if_changed("${OUTPUT}" "${text}")
