# Every tests/**/<name>_test.cpp is one test program. The file name picks the
# CTest label: *_crash_test, *_stress_test, *_e2e_test, anything else is unit.
# tests/support/** is shared test code (fault-injecting files, fixtures).
file(GLOB_RECURSE QV_ENGINE_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/engine/*.cpp)
add_library(qv_test_support_engine STATIC ${QV_ENGINE_SUPPORT} ${CMAKE_SOURCE_DIR}/cmake/QvTests.cmake)
set_target_properties(qv_test_support_engine PROPERTIES LINKER_LANGUAGE CXX)
target_include_directories(qv_test_support_engine PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(qv_test_support_engine PUBLIC quarnel GTest::gtest)

if(NOT QV_ENGINE_ONLY)
  file(GLOB_RECURSE QV_APP_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/app/*.cpp)
  add_library(qv_test_support_app STATIC ${QV_APP_SUPPORT} ${CMAKE_SOURCE_DIR}/cmake/QvTests.cmake)
  set_target_properties(qv_test_support_app PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(qv_test_support_app PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(qv_test_support_app PUBLIC voice_app voice_platform PkgConfig::HTTPLIB GTest::gtest)
  if(TARGET qv_local_backend)
    target_link_libraries(qv_test_support_app PUBLIC qv_local_backend)
  endif()
endif()

set(QV_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1"
  "QV_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

function(qv_add_test_program src)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${src})
  string(REGEX REPLACE "\\.cpp$" "" name ${rel})
  string(REPLACE "/" "_" name ${name})
  set(label unit)
  if(src MATCHES "_crash_test\\.cpp$")
    set(label crash)
  elseif(src MATCHES "_stress_test\\.cpp$")
    set(label stress)
  elseif(src MATCHES "_e2e_test\\.cpp$")
    set(label e2e)
  endif()
  if(QV_ENGINE_ONLY AND NOT label STREQUAL "stress")
    return()
  endif()
  # tests/tools/<tool>/ link the tool's library qv_<tool>; without it they are left out.
  set(tool_lib "")
  if(rel MATCHES "^tools/([^/]+)/")
    set(tool_lib qv_${CMAKE_MATCH_1})
    if(NOT TARGET ${tool_lib})
      return()
    endif()
  endif()
  add_executable(${name} ${src})
  if(tool_lib)
    target_link_libraries(${name} PRIVATE ${tool_lib})
  endif()
  if(rel MATCHES "^engine/")
    target_link_libraries(${name} PRIVATE qv_test_support_engine GTest::gtest_main)
  else()
    target_link_libraries(${name} PRIVATE qv_test_support_app qv_test_support_engine GTest::gtest_main)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} ENVIRONMENT "${QV_TEST_ENV}" TIMEOUT 900)
endfunction()

file(GLOB_RECURSE QV_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
list(FILTER QV_TEST_SOURCES EXCLUDE REGEX "/tests/support/")
foreach(src ${QV_TEST_SOURCES})
  qv_add_test_program(${src})
endforeach()
