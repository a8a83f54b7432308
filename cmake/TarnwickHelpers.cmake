# tarnwick_add_library(<name> SOURCES ... [DEPS ...])
#   One static library per module: target tarnwick_<name>, alias tarnwick::<name>.
#   Every module includes from src/ so headers read "card_db/card_meta.hpp".
function(tarnwick_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tarnwick_${name} STATIC ${ARG_SOURCES})
  add_library(tarnwick::${name} ALIAS tarnwick_${name})
  target_include_directories(tarnwick_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tarnwick_${name} PUBLIC ${ARG_DEPS})
endfunction()

# The TIMEOUT of a test that runs long by design (a fuzz budget, a program
# followed live): it only catches a hang, with room for a machine many times
# overloaded, never the test's speed.
set(TARNWICK_HANG_TIMEOUT 1800)

# tarnwick_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds]
#                  [RESOURCE_LOCK <name>])
#   One GoogleTest binary per module; cases are registered with CTest one by
#   one, labelled "unit" unless LABELS says otherwise.
function(tarnwick_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  set(properties LABELS "${ARG_LABELS}")
  if(ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tarnwick::test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TARNWICK_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()

# tarnwick_add_bench(<name> SOURCES ... [DEPS ...])
function(tarnwick_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE
    TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TARNWICK_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
endfunction()
