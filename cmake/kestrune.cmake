# kestrune_library(<folder> DEPS <targets>...)
# One static library per folder: public headers in the folder, internals in detail/.
function(kestrune_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # ui/qt/ and app/main/ build their own targets.
  list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/(qt|main)/")
  if(NOT sources)
    # A folder whose sources have not landed yet: headers only.
    add_library(kestrune_${folder} INTERFACE)
    target_include_directories(kestrune_${folder} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(kestrune_${folder} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(kestrune_${folder} STATIC ${sources})
  target_include_directories(kestrune_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
  target_include_directories(kestrune_${folder} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/detail)
  target_link_libraries(kestrune_${folder} PUBLIC ${ARG_DEPS})
endfunction()

# kestrune_test(<folder> DEPS <targets>...): one GoogleTest executable per folder.
function(kestrune_test folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${folder}_tests ${sources})
  target_link_libraries(${folder}_tests PRIVATE ${ARG_DEPS} kestrune_test_support
                        GTest::gtest GTest::gmock GTest::gtest_main)
  if(KESTRUNE_SANITIZE)
    # The sanitizers' own memory checks need a free descriptor: tests that take every one
    # skip those cases in this build.
    target_compile_definitions(${folder}_tests PRIVATE KESTRUNE_SANITIZED=1)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${folder}_tests TEST_PREFIX "${folder}." DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()
