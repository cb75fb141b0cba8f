# Writes the README's recipe for converting a catalogue of any name (the first sh block of its
# section "Converting your own catalogue") as a file of its own, installed with the examples and
# run as `sh convert.sh CATALOGUE RESULT`.
#   cmake -DREADME=README.md -DOUTPUT=convert.sh -P readme_recipe.cmake
file(READ "${README}" text)
string(FIND "${text}" "\n## Converting your own catalogue\n" section)
if(section EQUAL -1)
  message(FATAL_ERROR "${README}: no section \"Converting your own catalogue\"")
endif()
string(SUBSTRING "${text}" ${section} -1 text)
string(FIND "${text}" "\n```sh\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${README}: no sh block in \"Converting your own catalogue\"")
endif()
math(EXPR start "${start} + 7")
string(SUBSTRING "${text}" ${start} -1 text)
string(FIND "${text}" "\n```\n" end)
if(end EQUAL -1)
  message(FATAL_ERROR "${README}: the recipe's sh block does not end")
endif()
math(EXPR end "${end} + 1")
string(SUBSTRING "${text}" 0 ${end} recipe)
file(WRITE "${OUTPUT}" "${recipe}")
