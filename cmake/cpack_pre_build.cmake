# Runs in cpack after the files are installed (and stripped) into the staging tree, before the
# package is made: the package must declare what it depends on, and its binaries carry no
# compiler identification (.comment), as Debian's own tools leave them.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT DPKG_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps (Debian package dpkg-dev) is missing: the package would have no Depends")
endif()
find_program(OBJCOPY objcopy REQUIRED)
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${OBJCOPY}" --remove-section=.comment "${binary}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
