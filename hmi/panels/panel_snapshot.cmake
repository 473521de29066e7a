# The snapshot writer without a window: the row converters and the JPEG file of images of every depth (the
# pictures of testdata/make_snapshot_pictures.py, written with tools/projgen's BMP writer), read back by
# djpeg and testdata/snapshot_pixels.py.
if(TARGET hmi_panels)
  set(_snapshot_pictures_dir ${CMAKE_BINARY_DIR}/snapshot_pictures)
  qz_generated_files(${_snapshot_pictures_dir} OUTPUT ${_snapshot_pictures_dir}/blocks_24.bmp
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_snapshot_pictures.py ${_snapshot_pictures_dir}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_snapshot_pictures.py ${CMAKE_SOURCE_DIR}/tools/projgen/bmp.py
    COMMENT "Writing the pictures of the snapshot tests")
  add_custom_target(hmi_snapshot_pictures DEPENDS ${_snapshot_pictures_dir}/blocks_24.bmp)
  qz_test(hmi_panel_snapshot_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_snapshot_test.cpp
    LIBS hmi_panels hmi_objects hmi_base platform)
  if(TARGET hmi_panel_snapshot_test)
    add_dependencies(hmi_panel_snapshot_test hmi_snapshot_pictures)
    target_compile_definitions(hmi_panel_snapshot_test PRIVATE QZ_SNAPSHOT_PICTURES_DIR="${_snapshot_pictures_dir}")
  endif()
endif()
