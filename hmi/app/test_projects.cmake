# The projects of the main window's tests, written by tools/projgen at build time, each below a panel root
# of its own in ${CMAKE_BINARY_DIR}/projgen/test-projects, instead of by the generator in every test. A
# project is named by how it is made (hmi::testing::CopyTestProject in hmi/base/project_testing.h): the
# generator's arguments without the panel root, or a recipe and its arguments:
#   skeleton ARGS...         gen_project.py skeleton ROOT ARGS...
#   harness-project ARGS...  gen_project.py harness-project ROOT ARGS...
#   large-project ARGS...    gen_project.py large-project ROOT ARGS...
#   datalog-project ARGS...  gen_project.py datalog-project ROOT ARGS...
#   frame ARGS...            the skeleton with ARGS, its Tags.txt replaced by the sample tags in Tags.bin
#                            (record version 304)
#   sample-tags              the frame project with the devices that the sample tags name
#   panel-commands [OPTION...]  testdata/make_panel_commands_project.py ROOT [--mail-and-shots]
#   panel-window [OPTION...]   testdata/make_panel_window_project.py ROOT [--pictures] [--list-boxes]
#                              [--alarm-display] [--activex]
#   panel-list               testdata/make_panel_list_project.py ROOT
#   frame-scripts [OPTION...] testdata/make_frame_scripts_project.py ROOT [--application] [--network]
#                            [--text-tags] [--transfers] [--small-libraries] [--twins]
#   script-objects           testdata/make_script_objects_project.py ROOT
#   trends                   testdata/make_trend_project.py ROOT
#   historical-trends [OPTION...]  testdata/make_historical_trend_project.py ROOT [--collector] [--two-tags]
# index.txt lists every project: its folder, a tab, its name with a tab before each argument. A test
# copies its project into its scratch panel root. An empty argument is written @EMPTY@ here (CMake drops
# empty list items); the generator is given it as "--option=".
if(NOT QZ_TESTS)
  return()
endif()
set(_hmi_test_projects ${CMAKE_BINARY_DIR}/projgen/test-projects)
set(_hmi_test_projects_gen ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py)
file(GLOB _hmi_test_projects_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
file(MAKE_DIRECTORY ${_hmi_test_projects})
file(WRITE ${_hmi_test_projects}/index.txt "")
set(_hmi_test_projects_stamps "")

# _hmi_test_project(<recipe> [<argument>...]): one project, as the header above describes.
function(_hmi_test_project recipe)
  set(made ${recipe} ${ARGN})
  string(JOIN "\t" key ${made})
  string(REPLACE "@EMPTY@" "" key "${key}")
  string(MD5 folder "${key}")
  set(root ${_hmi_test_projects}/${folder})
  set(project "${root}/Flash Storage/QzProject")
  set(depends ${_hmi_test_projects_sources})
  if(recipe STREQUAL "skeleton" OR recipe STREQUAL "harness-project" OR recipe STREQUAL "large-project" OR
     recipe STREQUAL "datalog-project")
    set(commands COMMAND ${_hmi_test_projects_gen} ${recipe} ${root} ${ARGN})
  elseif(recipe STREQUAL "frame" OR recipe STREQUAL "sample-tags")
    set(commands
      COMMAND ${_hmi_test_projects_gen} skeleton ${root} ${ARGN}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${project}/Tags.txt
      COMMAND ${_hmi_test_projects_gen} tags 304 bin ${project})
    if(recipe STREQUAL "sample-tags")
      list(APPEND commands COMMAND ${_hmi_test_projects_gen} devices-sample ${project})
    endif()
  elseif(recipe STREQUAL "panel-commands")
    set(commands COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_panel_commands_project.py ${root} ${ARGN})
    list(APPEND depends ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_panel_commands_project.py)
  elseif(recipe STREQUAL "panel-window")
    set(commands COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_panel_window_project.py ${root} ${ARGN})
    list(APPEND depends ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_panel_window_project.py)
  elseif(recipe STREQUAL "panel-list")
    set(commands COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_panel_list_project.py ${root})
    list(APPEND depends ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_panel_list_project.py)
  elseif(recipe STREQUAL "frame-scripts")
    set(commands COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_frame_scripts_project.py ${root} ${ARGN})
    list(APPEND depends ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_frame_scripts_project.py)
  elseif(recipe STREQUAL "script-objects")
    set(commands COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_script_objects_project.py ${root})
    list(APPEND depends ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_script_objects_project.py
      ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_frame_scripts_project.py)
  elseif(recipe STREQUAL "trends")
    set(commands COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_trend_project.py ${root})
    list(APPEND depends ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_trend_project.py)
  elseif(recipe STREQUAL "historical-trends")
    set(commands COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_historical_trend_project.py
      ${root} ${ARGN})
    list(APPEND depends ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_historical_trend_project.py)
  else()
    message(FATAL_ERROR "no test project recipe '${recipe}'")
  endif()
  string(REGEX REPLACE "(--[a-z_-]+);@EMPTY@" "\\1=" commands "${commands}")
  # The generated files are shared with the other build folders of the tree (cmake/qz.cmake); the
  # script-function library below is this build's own.
  _qz_cache_generated(commands ${root} "${depends}" ${commands})
  # Every project's panel has the main script-function library in Runtime's program folder, as a panel has.
  set(script_functions "${root}/Flash Storage/qzVantorRuntime/Software/ScriptFunctions")
  list(APPEND commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${script_functions}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Morvane> ${script_functions}/Morvane.xjs)
  list(APPEND depends Morvane)
  add_custom_command(
    OUTPUT ${root}.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${root}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${root}
    ${commands}
    COMMAND ${CMAKE_COMMAND} -E touch ${root}.stamp
    DEPENDS ${depends}
    COMMENT "Test project ${folder} (${recipe})"
    VERBATIM)
  file(APPEND ${_hmi_test_projects}/index.txt "${folder}\t${key}\n")
  set(_hmi_test_projects_stamps ${_hmi_test_projects_stamps} ${root}.stamp PARENT_SCOPE)
endfunction()

# The start-up and close tests (FrameFixture) and Runtime's end-to-end tests (I/O simulated).
_hmi_test_project(frame)
foreach(_app network=1 script_host=1 security_off=1 retentive=1 io_simulated=1)
  _hmi_test_project(frame --app ${_app})
endforeach()
_hmi_test_project(frame --app security_off=1 --app io_simulated=1)
# Runtime's discovery announcement (the request server's end-to-end test).
_hmi_test_project(frame --project-id "Line panel 7 a long name" --app security_off=1 --app io_simulated=1
  --app discovery=1 --app "discovery_text=Hall 2")
# The alarm groups and the word and bit texts of the start-up.
_hmi_test_project(frame --alarm-groups frame --data-lists frame)
# Runtime's start on 100,000 tags.
_hmi_test_project(large-project --panels 3)
# The tick, write, calculated-point and device tests.
_hmi_test_project(sample-tags)
# The recipe and retentive-store tests.
_hmi_test_project(sample-tags --app retentive=1)
# The log-in tests: the title-bar control from level 300 up.
_hmi_test_project(sample-tags --app title_bar_mode=1 --app title_bar_level=300)
# The log-in dialog and the user-list editor with compact dialogs (no keypad buttons).
_hmi_test_project(sample-tags --app compact_dialogs=1)
# The main window's project settings and path messages.
foreach(_app "" kiosk=1 full_screen=1)
  if(_app)
    _hmi_test_project(skeleton --geometry 10 20 300 200 --project-id "Line 4" --app ${_app})
  else()
    _hmi_test_project(skeleton --geometry 10 20 300 200 --project-id "Line 4")
  endif()
endforeach()
_hmi_test_project(skeleton --geometry 10 20 300 200 --project-id "Line 4" --app discovery=1 --app "discovery_text=Hall 2")
_hmi_test_project(skeleton --project-id "Line 4")
# The panel harness and the main road.
_hmi_test_project(harness-project)
_hmi_test_project(harness-project --form txt)
_hmi_test_project(harness-project --form bin)
_hmi_test_project(panel-commands)
_hmi_test_project(panel-commands --mail-and-shots)
_hmi_test_project(panel-window)
_hmi_test_project(panel-window --pictures)
_hmi_test_project(panel-window --list-boxes)
_hmi_test_project(panel-window --list-boxes --alarm-display)
_hmi_test_project(panel-window --activex)
# The panel list dialog with the real main window.
_hmi_test_project(panel-list)
# The main window's line scripts; the application's scripts, with panel networking off and on.
_hmi_test_project(frame-scripts)
_hmi_test_project(frame-scripts --application)
_hmi_test_project(frame-scripts --application --network)
_hmi_test_project(frame-scripts --application --text-tags)
_hmi_test_project(frame-scripts --application --transfers)
_hmi_test_project(frame-scripts --application --small-libraries)
_hmi_test_project(frame-scripts --application --twins)
# The host scripts on the script host's clients; their objects in Runtime with the script host on.
_hmi_test_project(frame-scripts --script-host)
_hmi_test_project(script-objects)
# Runtime's trend windows and the trend commands of the panel's scripts; its historical trend window, over
# local files only and with the historian collector too.
_hmi_test_project(trends)
_hmi_test_project(historical-trends)
_hmi_test_project(historical-trends --two-tags)
_hmi_test_project(historical-trends --collector)

# The panel list's projects: the panels (file <name>.pnl, caption "<name> caption") and what follows
# EXTRA, as PanelListTest::Project writes them.
function(_hmi_panel_list_project)
  cmake_parse_arguments(P "" "" "PANELS;EXTRA" ${ARGN})
  set(made --project \\Project --app panel_cache=10)
  foreach(_panel ${P_PANELS})
    list(APPEND made --panel "${_panel}.pnl=${_panel} caption")
  endforeach()
  _hmi_test_project(skeleton ${made} ${P_EXTRA})
  set(_hmi_test_projects_stamps ${_hmi_test_projects_stamps} PARENT_SCOPE)
endfunction()
_hmi_panel_list_project(PANELS b Main A main Mask)
_hmi_panel_list_project(PANELS A B C)
_hmi_panel_list_project(PANELS A B)
_hmi_panel_list_project(PANELS A _TestPanel)
_hmi_panel_list_project(PANELS NoWin Plain)
_hmi_panel_list_project(PANELS main Main High)
_hmi_panel_list_project(PANELS A B C D EXTRA --app panel_cache=2)
_hmi_panel_list_project(PANELS A B C EXTRA --app panel_cache=0)
_hmi_panel_list_project(PANELS A B C EXTRA --app panel_cache=10)
_hmi_panel_list_project(PANELS S1 S2 N _TestPanel)
string(REPEAT M 1026 _long_name)
foreach(_name main @EMPTY@ ${_long_name})
  _hmi_panel_list_project(PANELS Main _TestPanel EXTRA --test-panel-name ${_name})
endforeach()
_hmi_panel_list_project(PANELS Main _TestPanel)
_hmi_panel_list_project(PANELS R1 R2 P)
_hmi_panel_list_project(PANELS R1 R2)
_hmi_panel_list_project(PANELS R Over Popup Hidden Touch Disabled High Replacing2)
_hmi_panel_list_project(PANELS A)
_hmi_panel_list_project(PANELS R)
_hmi_panel_list_project(PANELS A B High EXTRA --app last_edit_field=1)
_hmi_panel_list_project(PANELS A B High)
_hmi_panel_list_project(PANELS A R)
_hmi_panel_list_project(PANELS A B C EXTRA --navigation 1 --page C=2 --page A=1 --page B=0)

# The panel network's start-up: both network switches on with the alias files, and only App.txt's.
_hmi_test_project(frame --app network=1 --network 302,1 --aliases --alarm-groups sample)
_hmi_test_project(frame --app network=1 --network 302,0 --alarm-groups sample)
_hmi_test_project(frame --network 302,1 --alarm-groups sample)
# The keyboard tests: "#KeyPressed" on, with Space clicking, and in kiosk mode.
_hmi_test_project(skeleton --project-id Keys --app key_pressed=1)
_hmi_test_project(skeleton --project-id Keys --app key_pressed=1 --app space_key=1)
_hmi_test_project(skeleton --project-id Keys --app key_pressed=1 --app kiosk=1)

# Data logging: the logged tags and their groups, with the master switch off, with snapshots every 5
# minutes, and logging every second with a counting script (Runtime).
_hmi_test_project(datalog-project)
_hmi_test_project(datalog-project --logging-switch 0)
_hmi_test_project(datalog-project --period 5)
_hmi_test_project(datalog-project --periodic-index 0 --counter-script)

add_custom_target(hmi_test_projects DEPENDS ${_hmi_test_projects_stamps})

# The tests that copy these projects (declared in the other fragments of this folder).
function(_hmi_use_test_projects)
  foreach(_target hmi_panel_commands_test hmi_main_frame_tick_test hmi_startup_close_test hmi_calculated_points_test
                  hmi_io_frame_devices_test hmi_io_frame_messages_test hmi_main_frame_test hmi_runtime_e2e_test
                  hmi_main_frame_writes_e2e_test
                  hmi_panel_list_test hmi_panel_window_test hmi_panel_harness_test hmi_panel_main_road_test
                  hmi_project_data_host_test hmi_main_frame_login_test hmi_main_frame_dialogs_test
                  hmi_list_box_requests_test hmi_main_frame_panel_list_test hmi_main_frame_alarm_groups_test
                  hmi_main_frame_panel_network_test
                  hmi_main_frame_retentive_test
                  hmi_tag_dialogs_test
                  hmi_main_frame_keyboard_test hmi_system_tags_test
                  hmi_main_frame_scripts_test hmi_main_frame_application_scripts_e2e_test
                  hmi_main_frame_datalog_test hmi_datalog_runtime_e2e_test hmi_requests_server_runtime_e2e_test
                  hmi_main_frame_requests_server_test hmi_main_frame_xml_object_groups_test
                  hmi_requests_commands_runtime_e2e_test hmi_script_host_runtime_e2e_test
                  hmi_main_frame_script_objects_e2e_test)
    if(TARGET ${_target})
      add_dependencies(${_target} hmi_test_projects)
      target_compile_definitions(${_target} PRIVATE QZ_HMI_TEST_PROJECTS_DIR="${_hmi_test_projects}")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _hmi_use_test_projects)
