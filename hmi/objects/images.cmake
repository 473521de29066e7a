# Pictures and images: the BMP test pictures of every depth with their pixels (tools/projgen's BMP writer)
# and the tests of the image object, which also run cjpeg and djpeg (libjpeg-turbo-progs) as real peers.

set(QZ_PICTURES_DIR ${CMAKE_BINARY_DIR}/projgen/pictures)
qz_generated_files(${QZ_PICTURES_DIR} OUTPUT ${QZ_PICTURES_DIR}/pic_24.bmp
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py pictures ${QZ_PICTURES_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/bmp.py ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py
  COMMENT "BMP test pictures of every depth")
add_custom_target(hmi_test_pictures DEPENDS ${QZ_PICTURES_DIR}/pic_24.bmp)

qz_test(hmi_objects_image_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/image_object_test.cpp
  LIBS hmi_objects hmi_base platform)
if(TARGET hmi_objects_image_test)
  target_compile_definitions(hmi_objects_image_test PRIVATE QZ_PICTURES_DIR="${QZ_PICTURES_DIR}")
  add_dependencies(hmi_objects_image_test hmi_test_pictures)
endif()
