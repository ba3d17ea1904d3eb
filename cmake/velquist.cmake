# Build conventions: one static library per folder of src/, its sources found by glob so
# adding a file needs no edit here; one test runner per folder and label under tests/.

# vq_library(<folder> [DEPS <targets...>])  ->  target vq_<folder> from src/<folder>/**.cpp
function(vq_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/src/${folder}/*.c)
  set(target vq_${folder})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    # A folder with headers only so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vq_tests(<folder> DEPS <targets...> [ALONE <regex>])
# Files in tests/<folder>/ are grouped by their name's ending:
#   *_test.cpp -> label unit, *_gl_test.cpp -> gl, *_net_test.cpp -> net, *_e2e_test.cpp -> e2e.
# Each group becomes one runner; ctest sees every e2e test case on its own and every other suite as one test.
# e2e cases whose "Suite.Case" name matches ALONE run with no other test beside them.
function(vq_tests folder)
  cmake_parse_arguments(ARG "" "ALONE" "DEPS" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/tests/${folder})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  set(groups unit gl net e2e)
  foreach(label IN LISTS groups)
    set(files "")
    foreach(f IN LISTS all)
      get_filename_component(name ${f} NAME)
      if(name MATCHES "_gl_test\\.cpp$")
        set(l gl)
      elseif(name MATCHES "_net_test\\.cpp$")
        set(l net)
      elseif(name MATCHES "_e2e_test\\.cpp$")
        set(l e2e)
      else()
        set(l unit)
      endif()
      if(l STREQUAL label)
        list(APPEND files ${f})
      endif()
    endforeach()
    if(files)
      string(REPLACE "/" "_" tname "${folder}")
      set(exe test_${tname}_${label})
      add_executable(${exe} ${files})
      target_link_libraries(${exe} PRIVATE ${ARG_DEPS} vq_test_support GTest::gmock GTest::gtest_main)
      target_compile_definitions(${exe} PRIVATE VQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                               VQ_BINARY_DIR="${CMAKE_BINARY_DIR}")
      if(VQ_SANITIZE_FUZZERS)
        target_precompile_headers(${exe} REUSE_FROM vq_test_support)
      endif()
      # Scripts a test runs (scripts/lobby-server) start this build's programs, not another's.
      set(env "SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy;VQ_UNDER_TEST=1;VELQUIST_LOBBY=${CMAKE_BINARY_DIR}/apps/velquist-lobby")
      # The shorter tests run a whole suite per process (cmake/suite_tests.cmake says why); a
      # whole-program test case is long enough to stand alone.
      set(per_case FALSE)
      if(label STREQUAL "e2e")
        set(per_case TRUE)
      endif()
      # The pattern goes in as a bracket argument: a quoted one would read its backslashes as
      # escapes ("\." is none) when ctest includes the file.
      set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake")
      file(GENERATE OUTPUT "${include_file}" CONTENT
"set(VQ_EXE \"$<TARGET_FILE:${exe}>\")
set(VQ_PREFIX \"${folder}/\")
set(VQ_LABEL \"${label}\")
set(VQ_ENV \"${env}\")
set(VQ_PER_CASE ${per_case})
set(VQ_ALONE [==[${ARG_ALONE}]==])
set(VQ_LIST \"${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.txt\")
include(\"${CMAKE_SOURCE_DIR}/cmake/suite_tests.cmake\")
")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
      # tests_<label> builds every runner of one label, so that a tree can build only those.
      if(NOT TARGET tests_${label})
        add_custom_target(tests_${label})
      endif()
      add_dependencies(tests_${label} ${exe})
    endif()
  endforeach()
endfunction()

# vq_fuzzer(<name> DEPS <targets...>)  ->  tests/fuzz/<name>.cpp as a libFuzzer program
function(vq_fuzzer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  # In a sanitizer tree they are built only when asked for (target `fuzzers`).
  set(exclude "")
  if(NOT VQ_FUZZ)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_executable(fuzz_${name} ${exclude} ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.cpp)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# vq_benchmark(<name> DEPS <targets...>)  ->  bench/<name>.cpp with Google Benchmark
function(vq_benchmark name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${CMAKE_SOURCE_DIR}/bench/${name}.cpp)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
