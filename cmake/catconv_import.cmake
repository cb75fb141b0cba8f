# catconv-import: a catalogue (CSV, FDSN text, QuakeML, a table, a fixed-width layout) made into
# catconv's fort.10. Its readers in a library of their own, over the core; the program; its
# install; its tests and its fuzz target.

# expat: a small streaming (SAX) XML parser, Debian's libexpat1-dev; it fetches nothing.
find_package(EXPAT REQUIRED)

add_library(catconv_import STATIC
  src/import_columns.cpp
  src/import_delimited.cpp
  src/import_detect.cpp
  src/import_event.cpp
  src/import_fixed.cpp
  src/import_input.cpp
  src/import_output.cpp
  src/import_quakeml.cpp
  src/import_report.cpp
  src/import_text.cpp
  src/import_time.cpp
)
target_include_directories(catconv_import PUBLIC src)
target_link_libraries(catconv_import PUBLIC catconv_core EXPAT::EXPAT)
catconv_warnings(catconv_import)

add_executable(catconv-import src/import_main.cpp)
target_link_libraries(catconv-import PRIVATE catconv_import)
target_compile_definitions(catconv-import PRIVATE CATCONV_VERSION="${PROJECT_VERSION}")
catconv_warnings(catconv-import)

# Installed beside the others: the binary, its manual page compressed as Debian has it, and its
# bash completion where bash-completion looks.
add_custom_command(OUTPUT catconv-import.1.gz
  COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/doc/catconv-import.1 > catconv-import.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/catconv-import.1
  COMMENT "Compressing catconv-import.1")
add_custom_target(catconv_import_docs ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/catconv-import.1.gz)
install(TARGETS catconv-import RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/catconv-import.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES doc/catconv-import.bash DESTINATION ${CATCONV_BASH_COMPLETION_DIR} RENAME catconv-import)

if(CATCONV_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(catconv_import_tests
    tests/import_text_test.cpp
    tests/import_readers_test.cpp
    tests/import_program_test.cpp
    tests/import_property_test.cpp
  )
  target_compile_options(catconv_import_tests PRIVATE -Wno-missing-field-initializers)
  target_link_libraries(catconv_import_tests PRIVATE catconv_import catconv_test_support GTest::gtest
                                                     GTest::gtest_main)
  catconv_warnings(catconv_import_tests)
  target_compile_definitions(catconv_import_tests PRIVATE
                             CATCONV_BINARY="$<TARGET_FILE:catconv>"
                             CATCONV_CHECK_BINARY="$<TARGET_FILE:catconv-check>"
                             CATCONV_IMPORT_BINARY="$<TARGET_FILE:catconv-import>"
                             CATCONV_IMPORT_FIXTURES="${PROJECT_SOURCE_DIR}/tests/import"
                             CATCONV_FUZZ_DIR="${PROJECT_SOURCE_DIR}/fuzz"
                             CATCONV_VERSION="${PROJECT_VERSION}")
  add_dependencies(catconv_import_tests catconv catconv-check catconv-import)
  gtest_discover_tests(catconv_import_tests DISCOVERY_TIMEOUT 30
                       PROPERTIES ENVIRONMENT CATCONV_SKIPPED_TESTS=${PROJECT_BINARY_DIR}/Testing/skipped-tests.txt)

  # The fuzz target's inputs through its checks, in this build.
  add_executable(catconv_import_fuzz_replay fuzz/fuzz_import.cpp tests/import_fuzz_replay.cpp)
  target_link_libraries(catconv_import_fuzz_replay PRIVATE catconv_import catconv_test_support)
  catconv_warnings(catconv_import_fuzz_replay)
  add_test(NAME ImportFuzz.SeedsPassTheChecks
    COMMAND catconv_import_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/import)

  # The manual page renders cleanly, and names every finding code and option of the program.
  add_test(NAME ManPage.ImporterPageRendersAndNamesEveryCode
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/import_man_page_test.sh ${PROJECT_SOURCE_DIR}/doc/catconv-import.1
            ${PROJECT_SOURCE_DIR}/src/import_report.cpp ${PROJECT_SOURCE_DIR}/src/import_main.cpp)
  set_tests_properties(ManPage.ImporterPageRendersAndNamesEveryCode PROPERTIES SKIP_RETURN_CODE 77
                       ENVIRONMENT CATCONV_SKIPPED_TESTS=${PROJECT_BINARY_DIR}/Testing/skipped-tests.txt)
  # The completion offers the options, formats and files.
  add_test(NAME Completion.ImporterCompletesOptionsAndFormats
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/import_completion_test.sh ${PROJECT_SOURCE_DIR}/doc/catconv-import.bash)
  # The install puts the program, its page and its completion in place.
  add_test(NAME Build.ImporterInstalls
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/import_install_test.sh ${PROJECT_BINARY_DIR})
endif()

if(CATCONV_FUZZ)
  target_compile_options(catconv_import PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(fuzz_import fuzz/fuzz_import.cpp)
  target_compile_options(fuzz_import PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_import PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_import PRIVATE catconv_import catconv_test_support)
  # Beside the other fuzz targets: build/fuzz/fuzz/fuzz_import.
  set_target_properties(fuzz_import PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endif()
