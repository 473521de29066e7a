# The historical trend window: the pictures of its playback bar that Textpack_VEZEV.res.txt names (made
# beside the catalogue's copies, for the programs and for the tests), and its tests over a store entry of
# a real historical store.
set(_playback_bitmaps_script ${CMAKE_CURRENT_SOURCE_DIR}/playback_bitmaps/make_playback_bitmaps.py)
set(_playback_bitmaps_outputs "")
foreach(_number 112 114 203 204 205 206 207 208 209 210 211 212 401 402 403 404 405 406 407 408 409 410 411 412)
  list(APPEND _playback_bitmaps_outputs ${QZ_BIN_DIR}/playback_bitmaps/${_number}.bmp
    ${CMAKE_BINARY_DIR}/tests/playback_bitmaps/${_number}.bmp)
endforeach()
add_custom_command(
  OUTPUT ${_playback_bitmaps_outputs}
  COMMAND ${Python3_EXECUTABLE} -B ${_playback_bitmaps_script} ${QZ_BIN_DIR}/playback_bitmaps
  COMMAND ${Python3_EXECUTABLE} -B ${_playback_bitmaps_script} ${CMAKE_BINARY_DIR}/tests/playback_bitmaps
  DEPENDS ${_playback_bitmaps_script} ${CMAKE_SOURCE_DIR}/hmi/dialogs/about_logo/make_about_logo.py
  COMMENT "Pictures of the historical trend's playback bar")
add_custom_target(hmi_playback_bitmaps ALL DEPENDS ${_playback_bitmaps_outputs})

if(TARGET hmi_trends)
  add_dependencies(hmi_trends hmi_playback_bitmaps)
  qz_test(hmi_historical_trend_window_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/historical_trend_window_test.cpp
    LIBS hmi_trends hmi_objects hmi_datalog hmi_users hmi_expressions hmi_tags hmi_base platform)
endif()
