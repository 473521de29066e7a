# The host scripts end to end: Runtime on a generated project with the script host's switch on, the host and
# the VBScript engine in the panel's "\Windows" beside the registration program (script_host_testing.h), the
# request server's script command from tools/ipcpeer.
qz_test(hmi_script_host_runtime_e2e_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_host_runtime_e2e_test.cpp LIBS hmi_app platform PROPERTIES TIMEOUT 120)
if(TARGET hmi_script_host_runtime_e2e_test)
  # (scripts/ comes after hmi/: the host's target is named, not tested for.)
  add_dependencies(hmi_script_host_runtime_e2e_test Runtime regsvr32 OTXScriptHost vbscript)
endif()
