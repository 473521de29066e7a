# Tests and fuzz targets of the retentive store and its name index (RETAIN.DAT, RETAIN.IDX).
qz_test(hmi_retentive_store_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/retentive_store_test.cpp LIBS hmi_tags)
