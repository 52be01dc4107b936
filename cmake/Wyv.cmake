# wyv_library(<name> SOURCES ... LINKS ...): one static library per subsystem.
# Headers are included as "<folder>/<unit>.h" from src/.
function(wyv_library name)
  cmake_parse_arguments(W "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} STATIC ${W_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${W_LINKS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# wyv_test(<name> SOURCES ... LINKS ... [LABELS ...]): one GoogleTest executable,
# its cases registered with ctest one by one. Every case carries the name of
# its test folder as a label (tests/session: "session"), so "ctest -L" picks
# a subsystem's tests; LABELS adds more.
function(wyv_test name)
  # LOCK names a ctest resource lock that the binary's cases share.
  cmake_parse_arguments(W "" "LOCK" "SOURCES;LINKS;LABELS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  list(PREPEND W_LABELS ${folder})
  list(REMOVE_DUPLICATES W_LABELS)
  add_executable(${name} ${W_SOURCES})
  target_link_libraries(${name} PRIVATE ${W_LINKS} wyv_testsupport GTest::gtest GTest::gtest_main)
  # GoogleTest's assertion macros are if/else statements: an unbraced
  # "if (x) EXPECT_...;" is intended here. Test cases build records and
  # requests from their leading members only; the libraries may not.
  target_compile_options(${name} PRIVATE -Wno-dangling-else -Wno-missing-field-initializers)
  set(W_LOCK_PROPERTY)
  if(W_LOCK)
    set(W_LOCK_PROPERTY RESOURCE_LOCK ${W_LOCK})
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${W_LABELS}" ${W_LOCK_PROPERTY}
    DISCOVERY_TIMEOUT 60)
endfunction()
