# The build of a function-block library.
#
# qz_fb_library(<name> SOURCES <files...> [LIBS <libs...>])
#   The plug-in <name>.so in build/bin/cfb (QZ_CFB_DIR), the folder qzControl loads its libraries from,
#   linked with the shared skeleton qz_fb_common. Every library is listed in the global property
#   QZ_FB_LIBRARIES, which the tests over all libraries depend on.
#
# qz_fb_test(<name> SOURCES <files...> [LIBS <libs...>] [LIBRARIES <fb libraries...>] [PROPERTIES ...])
#   A test program (qz_test) with the function-block test support (qz_fb_testing: the cfb folder as
#   QZ_CFB_DIR, loading through the real host, by ordinal, and LogicHarness runs); it depends on the
#   function-block libraries named under LIBRARIES.
set(QZ_CFB_DIR ${QZ_BIN_DIR}/cfb)

function(qz_fb_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  qz_plugin(${name} SOURCES ${L_SOURCES} LIBS qz_fb_common ${L_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${QZ_CFB_DIR})
  set_property(GLOBAL APPEND PROPERTY QZ_FB_LIBRARIES ${name})
endfunction()

function(qz_fb_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LIBRARIES;PROPERTIES" ${ARGN})
  if(NOT TARGET qz_fb_testing)
    return()
  endif()
  qz_test(${name} SOURCES ${T_SOURCES} LIBS qz_fb_testing ${T_LIBS} PROPERTIES ${T_PROPERTIES})
  if(NOT TARGET ${name})
    return()
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(T_LIBRARIES)
    add_dependencies(${name} ${T_LIBRARIES})
  endif()
endfunction()
