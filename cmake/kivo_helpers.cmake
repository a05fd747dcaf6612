# Helpers that give every component the same shape: a library with an alias
# kivo::<name>, the project's warning flags, headers installed from src/, and
# one doctest binary per component whose cases CTest lists by name.

set(KIVO_SOURCE_ROOT ${PROJECT_SOURCE_DIR}/src)

function(kivo_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    $<$<BOOL:${KIVO_WERROR}>:-Werror>)
endfunction()

# kivo_add_component(NAME name ALIAS alias [TOOL] SRCS ... DEPS ... [PRIVATE_DEPS ...]
#                    [PUBLIC_HEADERS ...])
# A TOOL component belongs to the tool layer: it is exported in the package's
# optional `tool` component instead of with the layer. PUBLIC_HEADERS, when
# given, are the only headers the package installs of the component (its
# interface; the rest are its internals); otherwise every header is.
function(kivo_add_component)
  cmake_parse_arguments(ARG "TOOL" "NAME;ALIAS" "SRCS;DEPS;PRIVATE_DEPS;PUBLIC_HEADERS" ${ARGN})
  if(ARG_TOOL)
    set(export_set kivoToolTargets)
  else()
    set(export_set kivoTargets)
  endif()
  if(ARG_SRCS)
    add_library(${ARG_NAME} STATIC ${ARG_SRCS})
    set(scope PUBLIC)
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_PRIVATE_DEPS})
    kivo_set_warnings(${ARG_NAME})
  else()
    # A header-only component.
    add_library(${ARG_NAME} INTERFACE)
    set(scope INTERFACE)
  endif()
  add_library(kivo::${ARG_ALIAS} ALIAS ${ARG_NAME})
  set_target_properties(${ARG_NAME} PROPERTIES EXPORT_NAME ${ARG_ALIAS})
  target_compile_features(${ARG_NAME} ${scope} cxx_std_20)
  target_include_directories(${ARG_NAME} ${scope}
    $<BUILD_INTERFACE:${KIVO_SOURCE_ROOT}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${ARG_NAME} ${scope} ${ARG_DEPS})
  install(TARGETS ${ARG_NAME} EXPORT ${export_set}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # Headers keep their path below src/, which is also the namespace. Left out:
  # internals, the self-check, and the f143 reference, a library of its own
  # that only the tests and benchmarks link.
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME header_dir)
  if(ARG_PUBLIC_HEADERS)
    install(FILES ${ARG_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${header_dir})
  else()
    install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/
      DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${header_dir}
      FILES_MATCHING PATTERN "*.hpp"
      PATTERN "selfcheck" EXCLUDE
      PATTERN "detail" EXCLUDE
      PATTERN "f143_reference.hpp" EXCLUDE)
  endif()
endfunction()

# The doctest runner, compiled once for every test binary.
if(KIVO_BUILD_TESTS)
  add_library(kivo_doctest_main STATIC ${PROJECT_SOURCE_DIR}/tests/doctest_main.cpp)
  target_link_libraries(kivo_doctest_main PUBLIC doctest::doctest)
  # Fixtures that several test programs share: #include "support/<name>.hpp".
  target_include_directories(kivo_doctest_main PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  # Test cases that write files do so in folders of their own below the build
  # tree, never in the machine's shared temporary folder.
  target_compile_definitions(kivo_doctest_main PUBLIC KIVO_SCRATCH_ROOT="${PROJECT_BINARY_DIR}/scratch")
endif()

# kivo_add_tests(NAME name SRCS ... DEPS ...): one doctest binary, each case
# registered with CTest under its own name.
function(kivo_add_tests)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS" ${ARGN})
  if(NOT KIVO_BUILD_TESTS OR NOT ARG_SRCS)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SRCS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} kivo_doctest_main)
  kivo_set_warnings(${ARG_NAME})
  doctest_discover_tests(${ARG_NAME})
endfunction()

# kivo_add_benchmark(NAME name [OWN_MAIN] SRCS ... DEPS ...): OWN_MAIN for a
# suite whose main reads arguments of its own.
function(kivo_add_benchmark)
  cmake_parse_arguments(ARG "OWN_MAIN" "NAME" "SRCS;DEPS" ${ARGN})
  # steady_memory.cpp keeps freed memory in the process between iterations.
  add_executable(${ARG_NAME} ${ARG_SRCS} ${PROJECT_SOURCE_DIR}/bench/steady_memory.cpp)
  if(ARG_OWN_MAIN)
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  else()
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  endif()
  # Benchmarks that write files take their folder from the tests' support.
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${ARG_NAME} PRIVATE KIVO_SCRATCH_ROOT="${PROJECT_BINARY_DIR}/scratch")
  kivo_set_warnings(${ARG_NAME})
endfunction()
