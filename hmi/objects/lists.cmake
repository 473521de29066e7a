# Tests of the owner-drawn alarm list. Its export fixture and the export worked out from it are made by
# tools/projgen/alarm_list_export.py (kept in testdata/owner_draw_list); the language of the retitling test
# is written by tools/projgen at build time.

if(TARGET hmi_objects)
  set(_alarm_list_language_dir ${CMAKE_BINARY_DIR}/projgen/alarm_list/Languages)
  qz_generated_files(${CMAKE_BINARY_DIR}/projgen/alarm_list OUTPUT ${_alarm_list_language_dir}/GERMAN.LNG
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py language
      ${CMAKE_BINARY_DIR}/projgen/alarm_list GERMAN --face "DejaVu Sans" --pair "Value=Wert"
      --pair "Priority=Rang"
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/languages.py ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py
    COMMENT "Language of the alarm list's tests")
  add_custom_target(hmi_alarm_list_language DEPENDS ${_alarm_list_language_dir}/GERMAN.LNG)

  qz_test(hmi_objects_owner_draw_list_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/owner_draw_list_test.cpp
    LIBS hmi_objects hmi_base platform)
  if(TARGET hmi_objects_owner_draw_list_test)
    target_compile_definitions(hmi_objects_owner_draw_list_test PRIVATE
      QZ_OWNER_DRAW_LIST_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata/owner_draw_list"
      QZ_OWNER_DRAW_LIST_LANGUAGES="${_alarm_list_language_dir}")
    add_dependencies(hmi_objects_owner_draw_list_test hmi_alarm_list_language)
  endif()
endif()

# The kept fixture and expected export are what the script writes.
if(QZ_TESTS)
  add_test(NAME projgen_alarm_list_export
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/alarm_list_export.py
      --check ${CMAKE_CURRENT_SOURCE_DIR}/testdata/owner_draw_list)
  set_tests_properties(projgen_alarm_list_export PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()
