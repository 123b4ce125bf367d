# Turns a script file into a header holding it as a string literal.
# Usage: cmake -DINPUT=<file.js> -DOUTPUT=<file.hpp> -DNAME=<identifier> -P embed_script.cmake
file(READ "${INPUT}" content)
string(FIND "${content}" ")tessary_script\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
set(text "// Generated from ${INPUT}. Do not edit.\n#pragma once\n#include <string_view>\n\ninline constexpr std::string_view ${NAME} = R\"tessary_script(${content})tessary_script\";\n")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
write_if_changed("${OUTPUT}" "${text}")
