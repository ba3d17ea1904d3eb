# Run at ctest time (a TEST_INCLUDE_FILES entry): registers one ctest test per test suite of a
# GoogleTest runner, each running that suite in one process (with VQ_PER_CASE, one per test case).
# Starting an instrumented runner costs about a quarter of a second, which per test case is most of
# the sanitizer stage's time.
# Inputs: VQ_EXE, VQ_PREFIX, VQ_LABEL, VQ_ENV (list), VQ_LIST (cache file of the runner's listing),
# VQ_PER_CASE, VQ_ALONE (a regular expression of the cases that run alone).
if(NOT EXISTS "${VQ_EXE}")
  add_test("${VQ_PREFIX}NOT_BUILT" "${VQ_EXE}")
  return()
endif()
if(NOT EXISTS "${VQ_LIST}" OR "${VQ_EXE}" IS_NEWER_THAN "${VQ_LIST}")
  execute_process(COMMAND "${VQ_EXE}" --gtest_list_tests
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
  if(NOT status EQUAL 0)
    add_test("${VQ_PREFIX}LISTING_FAILED" "${VQ_EXE}" --gtest_list_tests)
    return()
  endif()
  file(WRITE "${VQ_LIST}" "${listing}")
endif()
file(STRINGS "${VQ_LIST}" lines)
set(suite "")
foreach(line IN LISTS lines)
  # A suite line starts in the first column: "Suite." or "Prefix/Suite/0.  # TypeParam = ...".
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT VQ_PER_CASE)
      add_test("${VQ_PREFIX}${suite}" "${VQ_EXE}" "--gtest_filter=${suite}.*")
      set_tests_properties("${VQ_PREFIX}${suite}" PROPERTIES LABELS "${VQ_LABEL}" ENVIRONMENT "${VQ_ENV}")
    endif()
  # A case line is indented: "  Case" or "  Case/Param  # GetParam() = ...".
  elseif(VQ_PER_CASE AND suite AND line MATCHES "^  ([^ #]+)")
    set(name "${suite}.${CMAKE_MATCH_1}")
    add_test("${VQ_PREFIX}${name}" "${VQ_EXE}" "--gtest_filter=${name}")
    # A case that skips itself (a child that only runs under its parent) counts as skipped.
    set_tests_properties("${VQ_PREFIX}${name}" PROPERTIES LABELS "${VQ_LABEL}" ENVIRONMENT "${VQ_ENV}"
                         SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    if(VQ_ALONE AND name MATCHES "${VQ_ALONE}")
      set_tests_properties("${VQ_PREFIX}${name}" PROPERTIES RUN_SERIAL TRUE)
    endif()
  endif()
endforeach()
