# Hundreds of local clients at once: the real qzControl with 300 ipcq processes on its local channel.
if(NOT QZ_TESTS OR NOT TARGET qzControl OR NOT TARGET ipcq)
  return()
endif()

qz_test(qz_local_crowd_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_crowd_e2e_test.cpp
  LIBS qz_control_e2e_panel ipc_transport platform_kernel
  PROPERTIES TIMEOUT 400)
if(TARGET qz_local_crowd_e2e_test)
  target_compile_definitions(qz_local_crowd_e2e_test PRIVATE
    QZ_RUNFILE_GENERATOR="${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py"
    QZ_PYTHON="${Python3_EXECUTABLE}")
  add_dependencies(qz_local_crowd_e2e_test qzControl ipcq ipcQz)
endif()
