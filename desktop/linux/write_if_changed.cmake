# write_if_changed(<file> <text>): leaves a file that already holds the text untouched, so what
# depends on it is not rebuilt.
function(write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()
