# Run at build time (cmake -P) after a test executable links: writes the ctest entries that run each of
# its suites in one process. The tests that COSTS names (the long ones) keep an entry and a process of
# their own and are left out of their suite's entry, so they can run beside it.
#   EXE      the test executable        OUT      the ctest file to write
#   LIST     the variable OUT appends its entries' names to
#   WORKDIR  where the tests run        COSTS    the file of long tests (set_tests_properties("Name" ...))

cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND "${EXE}" --gtest_list_tests WORKING_DIRECTORY "${WORKDIR}" TIMEOUT 60
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${status}):\n${listing}${errors}")
endif()

file(READ "${COSTS}" costs)
string(REGEX MATCHALL "set_tests_properties\\(\"[^\"]+\"" singles "${costs}")
list(TRANSFORM singles REPLACE "^set_tests_properties\\(\"" "")
list(TRANSFORM singles REPLACE "\"$" "")

set(out "")
macro(add_entry name filter)
  string(APPEND out "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==])\n"
    "list(APPEND ${LIST} [==[${name}]==])\n")
endmacro()
macro(end_suite)
  # Tested as texts: a suite or test named like a false constant ("No", "Off") must not drop out.
  if(NOT suite STREQUAL "" AND in_suite GREATER 0)
    set(filter "${suite}.*")
    if(NOT apart STREQUAL "")
      list(JOIN apart ":" apart)
      string(APPEND filter ":-${apart}")
    endif()
    add_entry("${suite}" "${filter}")
  endif()
  set(in_suite 0)
  set(apart "")
endmacro()

set(suite "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.( .*)?$")
    end_suite()
    set(suite "${CMAKE_MATCH_1}")
  elseif(NOT suite STREQUAL "" AND line MATCHES "^  ([^ #]+)(.*)$")
    set(test "${suite}.${CMAKE_MATCH_1}")
    set(comment "${CMAKE_MATCH_2}")
    # Value-parameterised tests are known to ctest by their value, as gtest_discover_tests names them.
    set(shown "${test}")
    if(comment MATCHES "^ +# GetParam\\(\\) = (.*)$")
      string(REGEX REPLACE "/[^/]*$" "/${CMAKE_MATCH_1}" shown "${test}")
    endif()
    if(shown IN_LIST singles)
      add_entry("${shown}" "${test}")
      list(APPEND apart "${test}")
    else()
      math(EXPR in_suite "${in_suite} + 1")
    endif()
  endif()
endforeach()
end_suite()

file(WRITE "${OUT}" "${out}")
