# Object streams in both forms: tools/projgen writes a sample of every class of the object streams (text,
# 8-bit binary and UTF-16 binary, with the state a reader must keep), independently of the readers here;
# hmi_objects_forms_test reads every form and compares. The generator's own self-test runs beside it.

set(_object_samples_dir ${CMAKE_BINARY_DIR}/projgen/objects)
set(_projgen_dir ${CMAKE_SOURCE_DIR}/tools/projgen)
qz_generated_files(${_object_samples_dir} OUTPUT ${_object_samples_dir}/index.txt
  COMMAND ${Python3_EXECUTABLE} -B ${_projgen_dir}/gen_project.py objects-samples ${_object_samples_dir}
  DEPENDS ${_projgen_dir}/objects.py ${_projgen_dir}/gen_project.py
  COMMENT "Screen-object samples in every form")
add_custom_target(hmi_object_samples ALL DEPENDS ${_object_samples_dir}/index.txt)

qz_test(hmi_objects_forms_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/object_forms_test.cpp
  LIBS hmi_objects hmi_base platform)
if(TARGET hmi_objects_forms_test)
  target_compile_definitions(hmi_objects_forms_test PRIVATE QZ_OBJECT_SAMPLES_DIR="${_object_samples_dir}")
  add_dependencies(hmi_objects_forms_test hmi_object_samples)
endif()

if(QZ_TESTS)
  foreach(group ObjectRecordTest ObjectDumpTest ObjectCliTest)
    add_test(NAME projgen_objects.${group}
      COMMAND ${Python3_EXECUTABLE} -B -m unittest test_objects.${group}
      WORKING_DIRECTORY ${_projgen_dir})
    set_tests_properties(projgen_objects.${group} PROPERTIES TIMEOUT 120 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  endforeach()
endif()
