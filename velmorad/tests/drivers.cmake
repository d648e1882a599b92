# Recording stand-ins for the driver libraries, one per plug-in signature family, built to
# testbin/fake_drv_<family>/libfake_drv.so; end-to-end tests copy them into drvlib.
foreach(family MM MS DNPM DNPS IECS IECM WQT S7 ADAM ACS SDK SOA HVQ OPCUA SQLITE LOCALIO LOCALIO_MIN)
  string(TOLOWER ${family} lower)
  velmora_plugin(fake_drv_${lower} ${CMAKE_CURRENT_LIST_DIR}/fake_drv.cpp)
  target_compile_definitions(fake_drv_${lower} PRIVATE FAKE_DRV_${family})
  set_target_properties(fake_drv_${lower} PROPERTIES OUTPUT_NAME fake_drv
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testbin/fake_drv_${lower})
  add_dependencies(velmorad_e2e_tests fake_drv_${lower})
endforeach()
