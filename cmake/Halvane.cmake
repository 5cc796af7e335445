# Helpers shared by every folder's CMakeLists.txt.

# halvane_library(<name> SOURCES ... [DEPS ...])
#   A static library whose headers are reached as "<folder>/<file>.h" from src/.
function(halvane_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# The private folder every test program runs under, its state and configuration folders and TMPDIR
# (tests/common/private_test_folder.cpp), compiled into `target`. Its guardian reads the process
# table through the base library.
function(halvane_private_test_folder target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common/private_test_folder.cpp)
  target_link_libraries(${target} PRIVATE halvane_base)
endfunction()

# halvane_test(<name> LABEL unit|integration|e2e SOURCES ... [DEPS ...] [TIMEOUT s] [SHARDS n])
#   One GoogleTest executable, registered with ctest as one test; with SHARDS, as n tests
#   <name>_1 .. <name>_n, each running its share of the cases (GoogleTest's sharding): a program of
#   long sessions runs side by side on several cores and none of its tests runs long on its own.
#   It runs in a private folder: its state folder (XDG_STATE_HOME), so the checks it provokes never
#   reach the user's own, its settings folder (XDG_CONFIG_HOME), so it neither reads nor makes the
#   user's, and its TMPDIR; all go however it ends.
function(halvane_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT;SHARDS" "SOURCES;DEPS" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  halvane_private_test_folder(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  halvane_sanitizer_folder()
  set(environment "HALVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};HALVANE_BINARY_DIR=${CMAKE_BINARY_DIR};HALVANE_PYTHON=${Python3_EXECUTABLE}")
  if(NOT A_SHARDS)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${environment}")
    return()
  endif()
  foreach(shard RANGE 1 ${A_SHARDS})
    math(EXPR index "${shard} - 1")
    add_test(NAME ${name}_${shard} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name}_${shard} PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# halvane_fuzz(<name> SOURCES ... [DEPS ...] [CORPUS dir])
#   A parser fuzz entry point (LLVMFuzzerTestOneInput). With clang it also builds <name>_libfuzzer
#   for long runs by hand (configure with -DHALVANE_FUZZ=ON so the libraries are instrumented, and
#   give it a scratch corpus folder: libFuzzer writes new inputs into the first folder); in every build, ctest runs <name> through the replay driver: the seed
#   corpus, then a bounded, seeded series of mutations of it, so CI exercises the parser on bad input.
#   Like every test program it runs in a private folder: the failed checks that bad input provokes
#   never reach the crash log of the user who runs the suite.
function(halvane_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
  halvane_private_test_folder(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
  if(A_CORPUS)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS})
  else()
    set(corpus "")
  endif()
  add_test(NAME ${name} COMMAND ${name} ${corpus})
  halvane_sanitizer_folder()
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name}_libfuzzer ${A_SOURCES})
    set_target_properties(${name}_libfuzzer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_include_directories(${name}_libfuzzer PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    target_compile_options(${name}_libfuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name}_libfuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name}_libfuzzer PRIVATE ${A_DEPS} Threads::Threads)
  endif()
endfunction()

# halvane_qt_test(<name> LABEL ... SOURCES ... [DEPS ...] [TIMEOUT s])
#   A GoogleTest executable over Qt widgets, run on Qt's offscreen platform (no X server).
function(halvane_qt_test name)
  halvane_test(${name} ${ARGN})
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# What a test that is a script runs under: the private folder every test program makes for itself,
# TMPDIR, XDG_STATE_HOME and XDG_CONFIG_HOME in it, removed however the test ends
# (tests/common/test_temp_root.cpp).
set(HALVANE_TEST_TEMP_ROOT $<TARGET_FILE:test_temp_root>)

# The command that runs a test on a virtual X server of its own (tests/on_virtual_x.sh): tests on X
# run side by side like any other, none waits for another's server. The script's folder and the
# server's log go with the test's private folder.
set(HALVANE_ON_VIRTUAL_X ${HALVANE_TEST_TEMP_ROOT} bash ${CMAKE_SOURCE_DIR}/tests/on_virtual_x.sh)

# halvane_screenshot_test(<prefix> SOURCES ... [DEPS ...] [X_OPTIONS ...])
#   <prefix>_screenshot: a GoogleTest executable run on a real (virtual) X server; it keeps the
#   PNGs it takes in build/artefacts/screenshots/ (HALVANE_SCREENSHOT_DIR) for a person to look at.
#   X_OPTIONS go to tests/on_virtual_x.sh (screen size, window manager, panel).
function(halvane_screenshot_test prefix)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;X_OPTIONS" ${ARGN})
  set(name ${prefix}_screenshot)
  add_executable(${name} ${A_SOURCES})
  halvane_private_test_folder(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${HALVANE_ON_VIRTUAL_X} ${A_X_OPTIONS} $<TARGET_FILE:${name}> --gtest_brief=1)
  halvane_sanitizer_folder()
  set_tests_properties(${name} PROPERTIES LABELS integration TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;HALVANE_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/artefacts/screenshots;HALVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};HALVANE_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# Under a sanitizer every test of a folder reads the suppressions for reports inside libraries we
# do not build: tests/tsan.supp under ThreadSanitizer, which also gives four times the time-out
# (instrumented code runs several times slower), and tests/lsan.supp for LeakSanitizer under
# AddressSanitizer. Programs a test starts inherit the options through the environment. Deferred to
# the end of the folder so that tests added and changed there by hand are covered too.
function(halvane_sanitizer_folder_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    if(HALVANE_SANITIZE)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
        "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp print_suppressions=0")
      continue()
    endif()
    get_test_property(${test} TIMEOUT timeout)
    if(NOT timeout)
      set(timeout 300)
    endif()
    math(EXPR timeout "${timeout} * 4")
    set_property(TEST ${test} PROPERTY TIMEOUT ${timeout})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp second_deadlock_stack=1")
  endforeach()
endfunction()

function(halvane_sanitizer_folder)
  get_property(deferred DIRECTORY PROPERTY HALVANE_SANITIZER_DEFERRED)
  if((HALVANE_TSAN OR HALVANE_SANITIZE) AND NOT deferred)
    set_property(DIRECTORY PROPERTY HALVANE_SANITIZER_DEFERRED ON)
    cmake_language(DEFER CALL halvane_sanitizer_folder_tests)
  endif()
endfunction()
