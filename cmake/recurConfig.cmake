# recur's CMake package: the programs, and recur_check, which adds to a
# target what the recursion and stack checks need and CTest tests that run
# them:
#
#   find_package(recur CONFIG REQUIRED)
#   recur_check(TARGET demo ALLOW accepted.txt STACK_LIMITS limits.txt)
#
# For GCC, the target's C and C++ sources are compiled with
# -fcallgraph-info=su and -ffunction-sections (their .ci files beside the
# objects); clang writes no .ci files, so for it recur_check says so and
# adds no test (see recur-import(1) for clang's way). The tests:
#   TARGET_recursion_import  recur-import --sites --root, over the target's
#                            .ci files (a fixture of the others)
#   TARGET_recursion         recur-cycles --check, with --allow where ALLOW
#                            is given: fails on a knot not accepted
#   TARGET_stack             recur-stack --limits, where STACK_LIMITS is
#                            given (its names are the entry points): fails
#                            on an entry point over its limit
# Each test's output holds its diagnostics.
get_filename_component(_recur_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
find_program(RECUR_IMPORT_EXECUTABLE recur-import HINTS "${_recur_prefix}/bin" NO_DEFAULT_PATH)
find_program(RECUR_CYCLES_EXECUTABLE recur-cycles HINTS "${_recur_prefix}/bin" NO_DEFAULT_PATH)
find_program(RECUR_STACK_EXECUTABLE recur-stack HINTS "${_recur_prefix}/bin" NO_DEFAULT_PATH)
if(NOT RECUR_IMPORT_EXECUTABLE OR NOT RECUR_CYCLES_EXECUTABLE OR NOT RECUR_STACK_EXECUTABLE)
  set(recur_FOUND FALSE)
  set(recur_NOT_FOUND_MESSAGE "recur's programs are not in ${_recur_prefix}/bin")
  return()
endif()

function(recur_check)
  cmake_parse_arguments(PARSE_ARGV 0 RECUR "" "TARGET;ALLOW;STACK_LIMITS;ROOT" "")
  if(NOT RECUR_TARGET)
    message(FATAL_ERROR "recur_check: TARGET is required")
  endif()
  set(target "${RECUR_TARGET}")
  if(NOT RECUR_ROOT)
    set(RECUR_ROOT "${PROJECT_SOURCE_DIR}")
  endif()
  if(NOT CMAKE_C_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(WARNING "recur_check(${target}): GCC writes the call graph (-fcallgraph-info); "
      "with ${CMAKE_C_COMPILER_ID}${CMAKE_CXX_COMPILER_ID}, no test is added")
    return()
  endif()
  target_compile_options(${target} PRIVATE
    "$<$<COMPILE_LANG_AND_ID:C,GNU>:-fcallgraph-info=su;-ffunction-sections>"
    "$<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fcallgraph-info=su;-ffunction-sections>")
  # The .ci files land beside the target's objects.
  set(objects "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/recur/${target}")
  file(MAKE_DIRECTORY "${work}")
  add_test(NAME ${target}_recursion_import
    COMMAND "${RECUR_IMPORT_EXECUTABLE}" --root "${RECUR_ROOT}" --sites sites.txt -o call.grp "${objects}"
    WORKING_DIRECTORY "${work}")
  set_tests_properties(${target}_recursion_import PROPERTIES FIXTURES_SETUP recur_${target})
  set(allow)
  if(RECUR_ALLOW)
    get_filename_component(allow_file "${RECUR_ALLOW}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(allow --allow "${allow_file}")
  endif()
  add_test(NAME ${target}_recursion
    COMMAND "${RECUR_CYCLES_EXECUTABLE}" --check --sites sites.txt ${allow}
    WORKING_DIRECTORY "${work}")
  set_tests_properties(${target}_recursion PROPERTIES FIXTURES_REQUIRED recur_${target})
  if(RECUR_STACK_LIMITS)
    get_filename_component(limits_file "${RECUR_STACK_LIMITS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    add_test(NAME ${target}_stack
      COMMAND "${RECUR_STACK_EXECUTABLE}" --root "${RECUR_ROOT}" --limits "${limits_file}" "${objects}"
      WORKING_DIRECTORY "${work}")
  endif()
endfunction()
