# Script mode: install, then build and run two callers: one of the layer
# alone, configured so that looking for nlohmann-json fails (the layer must
# not need it), and one that asks for the tool component as well.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "command failed (${status}): ${ARGN}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${KIVO_BUILD_DIR} --prefix ${prefix})

# The package holds interfaces only: no installed header may need the test
# framework (a caller need not have it), and the store's formats stay
# internal.
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*.hpp)
foreach(header IN LISTS installed)
  file(STRINGS ${prefix}/include/${header} test_framework REGEX "#include [<\"]doctest")
  if(test_framework)
    message(FATAL_ERROR "installed header ${header} includes the test framework")
  endif()
endforeach()
foreach(internal compact json mapping version1 detail stored_forms_fixtures.hpp)
  if(EXISTS ${prefix}/include/kivo_store/${internal})
    message(FATAL_ERROR "the store's internals are installed: kivo_store/${internal}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${WORK_DIR}/layer -G Ninja
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=TRUE)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/layer)
run(${WORK_DIR}/layer/kivo-consumer)

run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${WORK_DIR}/tool -G Ninja
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DKIVO_CONSUMER_TOOL=ON)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/tool)
run(${WORK_DIR}/tool/kivo-consumer)
run(${WORK_DIR}/tool/kivo-tool-consumer)
