# Every tests/**/<name>_test.cpp is one test program. The file name picks the
# CTest label: *_crash_test, *_stress_test, *_e2e_test, anything else is unit.
# tests/support/** is shared test code (fault-injecting files, fixtures).
add_library(qv_test_support_common STATIC ${CMAKE_SOURCE_DIR}/tests/support/common/TempDir.cpp
                                         ${CMAKE_SOURCE_DIR}/tests/support/common/CrashWorker.cpp)
target_include_directories(qv_test_support_common PUBLIC ${CMAKE_SOURCE_DIR}/tests)

file(GLOB_RECURSE QV_ENGINE_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/engine/*.cpp)
add_library(qv_test_support_engine STATIC ${QV_ENGINE_SUPPORT})
target_include_directories(qv_test_support_engine PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(qv_test_support_engine PUBLIC quarnel_internal qv_test_support_common GTest::gtest)

if(NOT QV_ENGINE_ONLY)
  file(GLOB_RECURSE QV_APP_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/app/*.cpp)
  add_library(qv_test_support_app STATIC ${QV_APP_SUPPORT})
  target_include_directories(qv_test_support_app PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(qv_test_support_app PUBLIC voice_app voice_platform qv_test_support_common
                        PkgConfig::HTTPLIB GTest::gtest)
  if(TARGET qv_local_backend)
    target_link_libraries(qv_test_support_app PUBLIC qv_local_backend)
  endif()
endif()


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
  add_executable(${name} ${src} ${CMAKE_SOURCE_DIR}/tests/support/SanitizerDefaults.cpp)
  target_compile_definitions(${name} PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QV_BUILD_DIR="${CMAKE_BINARY_DIR}")
  if(tool_lib)
    target_link_libraries(${name} PRIVATE ${tool_lib})
  endif()
  if(rel MATCHES "^engine/")
    target_link_libraries(${name} PRIVATE qv_test_support_engine GTest::gtest_main)
  elseif(rel MATCHES "^common/")
    target_link_libraries(${name} PRIVATE qv_unicode qv_test_support_common GTest::gtest_main)
  else()
    target_link_libraries(${name} PRIVATE qv_test_support_app qv_test_support_engine GTest::gtest_main)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT 900)
endfunction()

file(GLOB_RECURSE QV_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
list(FILTER QV_TEST_SOURCES EXCLUDE REGEX "/tests/support/")
foreach(src ${QV_TEST_SOURCES})
  qv_add_test_program(${src})
endforeach()

# The hook tests store a message generated from a .proto beside them.
if(TARGET GameAsset_Scripts_Tool_ProtobufExtension_test)
  protobuf_generate(TARGET GameAsset_Scripts_Tool_ProtobufExtension_test LANGUAGE cpp
    PROTOS ${CMAKE_SOURCE_DIR}/tests/GameAsset/Scripts/Tool/MemoryValue.proto
    PROTOC_OUT_DIR ${CMAKE_BINARY_DIR}/generated)
  target_include_directories(GameAsset_Scripts_Tool_ProtobufExtension_test PRIVATE ${CMAKE_BINARY_DIR}/generated)
endif()
