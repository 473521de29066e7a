# The memory pool's replacement of operator new and delete: an object library that only the Runtime
# program links (linking it hands every allocation of the program to the pool).
add_library(hmi_pool_new OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/pool_new/pool_operator_new.cpp)
target_include_directories(hmi_pool_new PRIVATE ${CMAKE_SOURCE_DIR})

qz_test(hmi_memory_pool_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/memory_pool_test.cpp LIBS hmi_base)
# A binary of its own: the replacement takes over every allocation of the test program.
qz_test(hmi_pool_new_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pool_new/pool_new_test.cpp LIBS hmi_pool_new hmi_base)
