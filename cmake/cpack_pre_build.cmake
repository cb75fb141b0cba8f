# Runs in cpack after the files are installed (and stripped) into the staging tree, before the
# package is made: the package must declare what it depends on, and its binaries carry no
# compiler identification (.comment), as Debian's own tools leave them.
cmake_policy(VERSION 3.25)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT DPKG_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps (Debian package dpkg-dev) is missing: the package would have no Depends")
endif()
find_program(OBJCOPY objcopy REQUIRED)
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${OBJCOPY}" --remove-section=.comment "${binary}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# An override of spelling-error-in-binary names one word that the optimiser cut apart (see the
# override file). How the texts are cut depends on the build's flags, and lintian reports an
# override that matches nothing; so each stays only where its binary holds the word, as lintian
# reads the binary's strings: words between white space, brackets and parentheses dropped, final
# punctuation stripped, letter case ignored.
find_program(STRINGS strings REQUIRED)
file(GLOB_RECURSE override_files "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/lintian/overrides/*")
foreach(override_file IN LISTS override_files)
  file(STRINGS "${override_file}" lines)
  set(kept "")
  set(comment "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#")
      string(APPEND comment "${line}\n")
      continue()
    endif()
    if(line MATCHES "^[^ ]+: spelling-error-in-binary ([^ ]+) [^ ]+ \\[([^]]+)\\]$")
      set(word "${CMAKE_MATCH_1}")
      execute_process(COMMAND "${STRINGS}" -a "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${CMAKE_MATCH_2}"
                      OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
      string(TOLOWER "${text}" text)
      string(REGEX REPLACE "[][()]" "" text "${text}")
      string(TOLOWER "${word}" word)
      if(NOT text MATCHES "(^|[ \t\r\n])${word}[.,;:?!]*([ \t\r\n]|$)")
        message(STATUS "lintian override not needed in this build, left out: ${line}")
        set(comment "")
        continue()
      endif()
    endif()
    string(APPEND kept "${comment}${line}\n")
    set(comment "")
  endforeach()
  file(WRITE "${override_file}" "${kept}")
endforeach()
