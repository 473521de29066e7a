# The demo project inputs of a test target: the demo controller's run file, the control link's folder, its
# screenshot folder, the demo HMI project below a panel root of its own and the demo panel's layout (written by
# tools/projgen at build time into <build>/projgen/FILES_NAME, with the generator's further OPTIONS), and the
# programs it runs.
function(qz_demo_project_test_inputs target files_name)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    QZ_DEMO_RUN_FILE="${CMAKE_BINARY_DIR}/project/qzControl.run"
    QZ_PLUGIN_DIR="$<TARGET_FILE_DIR:KDV00303>"
    QZ_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/test-output/${target}")
  add_dependencies(${target} Runtime qzControl ipcQz ipcq KDV00303 DrvdiagCE Morvane demo_project)
  file(GLOB _projgen CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  set(_gen ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py)
  set(_files ${CMAKE_BINARY_DIR}/projgen/${files_name})
  qz_test_inputs(${target} QZ_DEMO_PANEL_FILES_DIR ${_files}
    DEPENDS ${_projgen}
    COMMAND ${_gen} demo-project ${ARGN} ${_files}/root >> ${_files}/generator.log
    COMMAND ${_gen} demo-layout > ${_files}/layout.txt)
endfunction()

# The demo panel end to end: qzControl on the demo controller and Runtime on the demo HMI project that the
# build makes (tools/projgen demo-project), on a scratch panel root; hidden with the screen's periodic
# snapshots, and shown on an X server of the test's own (skipped without Xvfb or xwd; its list box clicked
# with xdotool, the screenshots kept in test-output/hmi_demo_panel_e2e_test). The controller's
# harness (hmi_kdv00303_e2e) comes from hmidrivers/kdv00303: targets are resolved at generation.
if(QZ_TESTS AND TARGET hmi_panels)
  qz_test(hmi_demo_panel_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_panel_e2e_test.cpp
    LIBS hmi_kdv00303_e2e platform qz_testsupport PROPERTIES TIMEOUT 120)
  if(TARGET hmi_demo_panel_e2e_test)
    qz_demo_project_test_inputs(hmi_demo_panel_e2e_test demo-panel-e2e)
  endif()
endif()

# Log-in and log-out end to end on the demo project with its user list (demo-project --users): hidden, qzwin
# posts the log-in command and a QZ_DIALOG_RESPONSES rule answers the log-in dialog; shown on Xvfb, the
# dialogs are typed into with xdotool and their screenshots kept beside the test's panel root.
if(QZ_TESTS AND TARGET hmi_panels)
  qz_test(hmi_demo_users_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_users_e2e_test.cpp
    LIBS hmi_kdv00303_e2e platform qz_testsupport PROPERTIES TIMEOUT 180)
  if(TARGET hmi_demo_users_e2e_test)
    qz_demo_project_test_inputs(hmi_demo_users_e2e_test demo-users-e2e --users)
    target_compile_definitions(hmi_demo_users_e2e_test PRIVATE
      QZ_WEB_POINTS="$<TARGET_FILE:web_points>"
      QZ_QZWIN="$<TARGET_FILE:qzwin>")
    add_dependencies(hmi_demo_users_e2e_test web_points qzwin)
  endif()
endif()

# The demo panel's operator controls end to end on an X server of the test's own (skipped without Xvfb, xwd
# or xdotool): xdotool presses the Start button, drags the fan-speed slider and types into the entry field's
# numeric keypad; ipcq reads the controller's variables and value_road_peer the HMI's tags of them; the
# screenshots are kept in test-output/hmi_demo_controls_e2e_test.
if(QZ_TESTS AND TARGET hmi_panels)
  qz_test(hmi_demo_controls_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_controls_e2e_test.cpp
    LIBS hmi_kdv00303_e2e platform qz_testsupport PROPERTIES TIMEOUT 180)
  if(TARGET hmi_demo_controls_e2e_test)
    qz_demo_project_test_inputs(hmi_demo_controls_e2e_test demo-controls-e2e)
    target_compile_definitions(hmi_demo_controls_e2e_test PRIVATE
      QZ_VALUE_ROAD_PEER="$<TARGET_FILE:value_road_peer>")
    add_dependencies(hmi_demo_controls_e2e_test value_road_peer)
  endif()
endif()

# The alarm road end to end on the demo project: qzControl and Runtime, and a second process that holds the
# named events "AlarmTrapSNMPEvent" and "BackLightWakeUp" and sees both set as Tank_Level passes its Hi
# alarm at 80; with the Hi limit moved to 101 no trap comes. The level's records reach the day's history file
# (well-formed after a kill -9) and, with the retentive store on, ALARMBUF.TXT across a close and a restart.
if(QZ_TESTS AND TARGET hmi_panels)
  qz_test(hmi_demo_alarm_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_alarm_e2e_test.cpp
    LIBS hmi_kdv00303_e2e platform qz_testsupport PROPERTIES TIMEOUT 240)
  if(TARGET hmi_demo_alarm_e2e_test)
    qz_demo_project_test_inputs(hmi_demo_alarm_e2e_test demo-alarm-e2e)
    target_compile_definitions(hmi_demo_alarm_e2e_test PRIVATE QZ_QZWIN="$<TARGET_FILE:qzwin>")
    add_dependencies(hmi_demo_alarm_e2e_test qzwin)
  endif()
endif()

# The alarm e-mail end to end on the demo project: the group Tank mails Tank_Level's Hi alarm to aiosmtpd on
# 127.0.0.1 over STARTTLS with a log-in; no file under the panel root but the project's groups keeps the password.
if(QZ_TESTS AND TARGET hmi_panels)
  qz_test(hmi_demo_email_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_email_e2e_test.cpp
    LIBS hmi_kdv00303_e2e hmi_email platform qz_testsupport PROPERTIES TIMEOUT 180)
  if(TARGET hmi_demo_email_e2e_test)
    qz_demo_project_test_inputs(hmi_demo_email_e2e_test demo-email-e2e)
  endif()
endif()

# The retentive store end to end on the demo project with the store on (demo-project --retentive): hidden,
# web_points (the web extensions' point services) writes the retentive set-point, Runtime is killed with
# SIGKILL and restarted, and the value reads back and shows in the snapshots.
if(QZ_TESTS AND TARGET hmi_panels)
  qz_test(hmi_demo_retentive_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_retentive_e2e_test.cpp
    LIBS hmi_kdv00303_e2e platform qz_testsupport PROPERTIES TIMEOUT 180)
  if(TARGET hmi_demo_retentive_e2e_test)
    qz_demo_project_test_inputs(hmi_demo_retentive_e2e_test demo-retentive-e2e --retentive)
    target_compile_definitions(hmi_demo_retentive_e2e_test PRIVATE
      QZ_WEB_POINTS="$<TARGET_FILE:web_points>")
    add_dependencies(hmi_demo_retentive_e2e_test web_points)
  endif()
endif()

# The tag status dialog end to end on an X server of the test's own (skipped without Xvfb, xwd or xdotool):
# qzwin posts command 108, xdotool picks ScanCount in the tag list, and the screenshots a second apart differ
# only in the value field; they are kept in test-output/hmi_demo_tag_status_e2e_test.
if(QZ_TESTS AND TARGET hmi_panels)
  qz_test(hmi_demo_tag_status_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_tag_status_e2e_test.cpp
    LIBS hmi_kdv00303_e2e platform qz_testsupport PROPERTIES TIMEOUT 180)
  if(TARGET hmi_demo_tag_status_e2e_test)
    qz_demo_project_test_inputs(hmi_demo_tag_status_e2e_test demo-tag-status-e2e)
    target_compile_definitions(hmi_demo_tag_status_e2e_test PRIVATE QZ_QZWIN="$<TARGET_FILE:qzwin>")
    add_dependencies(hmi_demo_tag_status_e2e_test qzwin)
  endif()
endif()

# The system tags end to end on the demo project: hidden, the language, the clock's second and the restart
# watchdog's heartbeat (read with ipcq from the controller); shown on an X server of the test's own (skipped
# without Xvfb, xwd or xdotool), a key typed with xdotool reaches "#KeyPressed".
if(QZ_TESTS AND TARGET hmi_panels)
  qz_test(hmi_demo_system_tags_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_system_tags_e2e_test.cpp
    LIBS hmi_kdv00303_e2e platform qz_testsupport PROPERTIES TIMEOUT 180)
  if(TARGET hmi_demo_system_tags_e2e_test)
    qz_demo_project_test_inputs(hmi_demo_system_tags_e2e_test demo-system-tags-e2e)
    target_compile_definitions(hmi_demo_system_tags_e2e_test PRIVATE
      QZ_WEB_POINTS="$<TARGET_FILE:web_points>")
    add_dependencies(hmi_demo_system_tags_e2e_test web_points)
  endif()
endif()

# The panel History of the demo end to end on an X server of the test's own (skipped without Xvfb, xwd or
# xdotool), with the user list (demo-project --users): the historical trend's context menu, its range
# queries and the export of the logged day through the range dialog, typed into with xdotool, the panel's
# Export button; the exports read back with iconv; a historian range against the stand-in client library in a
# copy of Runtime's folder; the screenshots are kept in test-output/hmi_demo_history_e2e_test.
if(QZ_TESTS AND TARGET hmi_panels)
  qz_test(hmi_demo_history_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_history_e2e_test.cpp
    LIBS hmi_kdv00303_e2e platform qz_testsupport PROPERTIES TIMEOUT 180)
  if(TARGET hmi_demo_history_e2e_test)
    qz_demo_project_test_inputs(hmi_demo_history_e2e_test demo-history-e2e --users)
    # The stand-in historian client library (hmi/trends), which a copy of Runtime's folder gets.
    target_compile_definitions(hmi_demo_history_e2e_test PRIVATE
      QZ_FAKE_HISTORIAN_DIR="${CMAKE_BINARY_DIR}/tests/historian/fake_tqapi55")
    add_dependencies(hmi_demo_history_e2e_test fake_tqapi55)
  endif()
endif()
