# The fuzz target of ZqWenk_VEZEV's configuration bytes; its seeds are configurations written by
# tests/zqwenk_exchanges.py --seeds, each followed by a short scan script.
qz_fuzzer(fuzz_zqwenk_config SOURCES ${CMAKE_CURRENT_LIST_DIR}/zqwenk_config_fuzzer.cpp
  LIBS platform_module
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/../fuzz_corpus/zqwenk_config)
if(TARGET fuzz_zqwenk_config)
  target_include_directories(fuzz_zqwenk_config PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(fuzz_zqwenk_config PRIVATE QZ_CFB_DIR="${QZ_CFB_DIR}")
  add_dependencies(fuzz_zqwenk_config ZqWenk_VEZEV)
endif()
