# Printing: print items, pictures and text reports on the platform's PDF printer, read back with the
# poppler tools (pdfinfo, pdftotext, pdftoppm); the pictures are the harness panel's golden shot checked at
# the places of its pixel rules (<build>/projgen/harness).
qz_test(hmi_print_jobs_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/print_jobs_test.cpp LIBS hmi_objects hmi_base platform)
if(TARGET hmi_print_jobs_test)
  target_compile_definitions(hmi_print_jobs_test PRIVATE
    QZ_HARNESS_SHOTS_DIR="${CMAKE_BINARY_DIR}/projgen/harness"
    QZ_HARNESS_GOLDEN_DIR="${CMAKE_SOURCE_DIR}/hmi/app/testdata/golden")
  add_dependencies(hmi_print_jobs_test hmi_panel_harness_shots)
endif()
