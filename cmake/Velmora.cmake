# Build helpers shared by every deliverable: plug-in libraries, the staged tree, tests and fuzz targets.

set(VELMORA_STAGE_DIR ${CMAKE_BINARY_DIR}/stage CACHE INTERNAL "Runnable tree staged by the build")
file(MAKE_DIRECTORY ${VELMORA_STAGE_DIR})

# velmora_plugin(<target> <sources>...): a shared library loaded with dlopen. Only names marked
# VELMORA_EXPORT are visible; symbols of static libraries linked in stay private to it.
function(velmora_plugin target)
  add_library(${target} SHARED ${ARGN})
  target_link_libraries(${target} PRIVATE velmora_headers)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  set_target_properties(${target} PROPERTIES PREFIX "lib")
endfunction()

# velmora_stage(<target> <dir below the stage>): copy the built file into the runnable tree. Every
# driver instance directory gets a real copy, so each instance has its own globals.
function(velmora_stage target dir)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELMORA_STAGE_DIR}/${dir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${VELMORA_STAGE_DIR}/${dir}/
    VERBATIM)
endfunction()

# velmora_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [LOCK <resource>]): a GoogleTest
# executable under CTest; tests sharing a LOCK resource (a fixed port) never run at once.
include(GoogleTest)
function(velmora_gtest name)
  cmake_parse_arguments(T "" "LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} velmora_testkit GTest::gtest GTest::gtest_main Threads::Threads)
  # One label per test (a list does not survive test discovery): "unit" unless given.
  set(label unit)
  if(T_LABELS)
    set(label ${T_LABELS})
  endif()
  set(props TIMEOUT 120 LABELS ${label})
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# velmora_fuzz(<name> SOURCES ... [LIBS ...] CORPUS <dir>): a libFuzzer target, built only with
# VELMORA_FUZZ=ON (clang), run for VELMORA_FUZZ_SECONDS from a copy of its seed corpus.
function(velmora_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT VELMORA_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS} velmora_headers)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env bash -c
      "rm -rf '${work}' && mkdir -p '${work}' && cp -r '${F_CORPUS}'/. '${work}'/ && exec '$<TARGET_FILE:${name}>' -max_total_time=${VELMORA_FUZZ_SECONDS} -rss_limit_mb=2048 -print_final_stats=1 '${work}'")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# velmora_export_check(<name> <file below the stage> <list>): the staged library defines exactly
# the dynamic names of its committed list.
function(velmora_export_check name staged list)
  add_test(NAME ${name}_export_list
    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/check_exports.sh ${VELMORA_STAGE_DIR}/${staged} ${list})
  set_tests_properties(${name}_export_list PROPERTIES LABELS unit TIMEOUT 30)
endfunction()
