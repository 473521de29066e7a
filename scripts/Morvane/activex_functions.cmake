# The ActiveX functions through the real plug-in on the recording main window, and their parameter-text parser.
qz_test(morvane_activex_functions_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/activex_functions_test.cpp
  LIBS morvane_library platform_module platform_window platform_text platform_com)
if(TARGET morvane_activex_functions_test)
  add_dependencies(morvane_activex_functions_test Morvane)
  target_include_directories(morvane_activex_functions_test PRIVATE ${CMAKE_SOURCE_DIR})
endif()
# The parameter text of ActiveXInvokeMethod.
qz_fuzzer(fuzz_activex_parameter_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/activex_parameter_fuzzer.cpp
  LIBS morvane_library CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_activex_parameter_text)
