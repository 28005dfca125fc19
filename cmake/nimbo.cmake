# Shared build rules of the suite.

# The runnable install tree: every program, plug-in and the platform runtime
# end up side by side, as in an installed copy of the suite.
set(NIMBO_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${NIMBO_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${NIMBO_BIN_DIR})
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_BUILD_RPATH "$ORIGIN")
set(CMAKE_INSTALL_RPATH "$ORIGIN")

set(NIMBO_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)
# g++ 12 misreports std::string copies under -Wrestrict at -O3 (GCC bug 105329).
list(APPEND NIMBO_WARNINGS $<$<CONFIG:Release>:-Wno-restrict>)

if(NIMBO_SANITIZE STREQUAL "thread")
  # ThreadSanitizer cannot share a build with ASan; scripts/tsan.sh builds it
  # on its own.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Asio's headers use std::atomic_thread_fence, which TSan does not model;
  # g++ warns about it in every file that includes them.
  list(APPEND NIMBO_WARNINGS -Wno-tsan)
elseif(NIMBO_SANITIZE)
  # vptr checks compare type identity across modules, which hidden visibility
  # makes distinct per module by design; the other UB checks stay on.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()

function(nimbo_warnings target)
  target_compile_options(${target} PRIVATE ${NIMBO_WARNINGS})
endfunction()

# A loadable component (".dll" of the original system): a shared object with
# only its entry points exported, named without the "lib" prefix.
function(nimbo_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so")
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  nimbo_warnings(${name})
endfunction()

# A unit-test program; every TEST becomes its own CTest case.
function(nimbo_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE NIMBO_BIN_DIR="${NIMBO_BIN_DIR}")
  nimbo_warnings(${name})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()
