# Test-only code of the logic tests: a small block library and a Lua chunk compiled with luac5.2,
# both put in testbin/test_blocks for the tests to stage into a root's fblib.
set(LOGIC_TEST_BLOCKS_DIR ${CMAKE_BINARY_DIR}/testbin/test_blocks)

velmora_plugin(TestBlocks ${CMAKE_CURRENT_LIST_DIR}/logic_test_blocks.cpp)
set_target_properties(TestBlocks PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${LOGIC_TEST_BLOCKS_DIR})

find_program(LUAC52 luac5.2 REQUIRED)
add_custom_command(OUTPUT ${LOGIC_TEST_BLOCKS_DIR}/TestLua.luac
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LOGIC_TEST_BLOCKS_DIR}
  COMMAND ${LUAC52} -o ${LOGIC_TEST_BLOCKS_DIR}/TestLua.luac ${CMAKE_CURRENT_LIST_DIR}/lua_test_blocks.lua
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/lua_test_blocks.lua
  VERBATIM)
add_custom_target(logic_test_lua ALL DEPENDS ${LOGIC_TEST_BLOCKS_DIR}/TestLua.luac)

add_dependencies(velmorad_unit_tests TestBlocks logic_test_lua)
add_dependencies(velmorad_e2e_tests TestBlocks logic_test_lua)

# Benchmarks of the scan's block step and of retained-state blocks (run by hand; no test).
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(logic_scan_bench ${CMAKE_CURRENT_LIST_DIR}/logic_scan_bench.cpp)
  target_link_libraries(logic_scan_bench PRIVATE velmorad_core velmora_testkit benchmark::benchmark)
  target_compile_definitions(logic_scan_bench PRIVATE STDBLOCKS_LIBRARY="$<TARGET_FILE:StdBlocks>")
  add_dependencies(logic_scan_bench TestBlocks StdBlocks)
endif()

velmora_fuzz(fuzz_logic_links SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/logic_links_fuzz.cpp LIBS velmorad_core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/logic_links_corpus)
