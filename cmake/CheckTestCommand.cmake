# The test command a newcomer types must run every test side by side and
# can never pass having run none: asked for tests without GoogleTest, the
# configuration stops and names the packages; the default builds the door
# alone; the README's command is the one CI runs, parallel, and fails when
# ctest finds no tests.
#
#   cmake -DSOURCE_DIR=... -DSCRATCH=... -P CheckTestCommand.cmake

function(configure_without_gtest tests_value result_var output_var)
  file(REMOVE_RECURSE "${SCRATCH}/${tests_value}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SCRATCH}/${tests_value}
            -DGRENDAVO_TESTS=${tests_value} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

configure_without_gtest(ON result output)
if(result EQUAL 0)
  message(FATAL_ERROR "GRENDAVO_TESTS=ON without GoogleTest configured a build:\n${output}")
endif()
if(NOT output MATCHES "libgtest-dev libgmock-dev")
  message(FATAL_ERROR "GRENDAVO_TESTS=ON without GoogleTest does not name the packages:\n${output}")
endif()

configure_without_gtest(AUTO result output)
if(NOT result EQUAL 0 OR NOT output MATCHES "building the door without its tests")
  message(FATAL_ERROR "GRENDAVO_TESTS=AUTO without GoogleTest did not build the door alone:\n${output}")
endif()

file(STRINGS ${SOURCE_DIR}/README.md readme_lines REGEX "^cmake -S \\. -B build-test ")
list(LENGTH readme_lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "README.md has ${count} test commands, not one")
endif()
list(GET readme_lines 0 command)
foreach(part "-DGRENDAVO_TESTS=ON" "ctest " "--no-tests=error")
  string(FIND "${command}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md's test command lacks ${part}: ${command}")
  endif()
endforeach()
if(NOT command MATCHES "ctest [^&]* -j")
  message(FATAL_ERROR "README.md's test command runs the tests one at a time: ${command}")
endif()
file(READ ${SOURCE_DIR}/.ci/run ci)
string(FIND "${ci}" "${command} || exit 1" at)
if(at EQUAL -1)
  message(FATAL_ERROR ".ci/run does not run README.md's test command word for word: ${command}")
endif()
