# modbus_driver_library(<name> <stage dir> <sources>...): a Modbus driver library. The plug-in
# carries the 32-bit clock and the Modbus codec and is staged in its instance directory; the same
# sources without the clock make the static library <name>_core, for the unit tests and fuzz
# targets (tests that drive time bring their own clock).
include_guard(GLOBAL)

function(modbus_driver_library name stage_dir)
  velmora_plugin(${name} ${ARGN} ${VELMORA_TIME32_SOURCE})
  target_link_libraries(${name} PRIVATE velmora_modbus velmora_support Threads::Threads)
  velmora_stage(${name} ${stage_dir})

  add_library(${name}_core STATIC ${ARGN})
  target_include_directories(${name}_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name}_core PUBLIC velmora_modbus velmora_support Threads::Threads)
endfunction()
