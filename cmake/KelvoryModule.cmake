include_guard(GLOBAL)

# One static library per module folder. Sources are collected from the folder and its
# subfolders, except subfolders that carry their own CMakeLists.txt (they are targets of
# their own, e.g. l10n or tools/ui).
set(KELVORY_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference
    # Change records are filled with designated initializers that name only what changes.
    -Wno-missing-field-initializers)

function(kelvory_collect_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
  file(GLOB_RECURSE sublists CONFIGURE_DEPENDS "${dir}/*/CMakeLists.txt")
  set(kept "")
  foreach(f IN LISTS found)
    set(inside_sub FALSE)
    foreach(sub IN LISTS sublists)
      get_filename_component(subdir "${sub}" DIRECTORY)
      string(FIND "${f}" "${subdir}/" pos)
      if(pos EQUAL 0)
        set(inside_sub TRUE)
      endif()
    endforeach()
    if(NOT inside_sub)
      list(APPEND kept "${f}")
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

function(kelvory_warnings target)
  target_compile_options(${target} PRIVATE ${KELVORY_WARNINGS})
  if(KELVORY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The layers of docs/architecture.md ("Direction of dependencies"), each a module's folder:
#   logic          platform/, core/, session/, tools/, exchange/, account/: no widgets, no texts
#   l10n           l10n/, the text catalogue
#   kit            kit/, what every screen uses
#   screen_helper  a ui/ folder deeper in a feature (tools/site_icon/ui): widgets the screens of
#                  several folders show
#   screens        a feature's screens (tools/ui, exchange/ui, account/ui)
#   shell          shell/ and its folders
#   app            app/
# A module links modules of a lower rank or of its own layer. The features' screens and the
# shell share a rank and never link each other: the shell reaches a feature's screens through
# the routes and hooks that app wires.
set(KELVORY_LAYER_RANKS logic 0 l10n 1 kit 2 screen_helper 3 screens 4 shell 4 app 5)

function(kelvory_layer_of_folder out folder)
  if(folder MATCHES "^(tools|exchange|account)/ui$")
    set(layer screens)
  elseif(folder MATCHES "^(tools|exchange|account)/.+/ui$")
    set(layer screen_helper)
  elseif(folder MATCHES "^(platform|core|session|tools|exchange|account)(/|$)")
    set(layer logic)
  elseif(folder MATCHES "^(l10n|kit|shell|app)(/|$)")
    set(layer "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "kelvory_module: the folder \"${folder}\" is in no layer; give it one in "
                        "cmake/KelvoryModule.cmake and docs/architecture.md")
  endif()
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

function(kelvory_layer_rank out layer)
  list(FIND KELVORY_LAYER_RANKS ${layer} at)
  math(EXPR at "${at} + 1")
  list(GET KELVORY_LAYER_RANKS ${at} rank)
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

# Run once every folder is read, so that links added after kelvory_module, or to a module of a
# folder read later, are seen too: a link against the layers fails the configure step.
function(kelvory_check_layers)
  get_property(modules GLOBAL PROPERTY KELVORY_MODULES)
  set(refused "")
  foreach(from IN LISTS modules)
    get_target_property(from_layer ${from} KELVORY_LAYER)
    get_target_property(from_folder ${from} KELVORY_FOLDER)
    get_target_property(type ${from} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${from} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${from} LINK_LIBRARIES)
    endif()
    if(NOT links)
      continue()
    endif()
    kelvory_layer_rank(from_rank ${from_layer})
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT TARGET "${link}")
        continue()
      endif()
      get_target_property(to_layer "${link}" KELVORY_LAYER)
      if(NOT to_layer OR to_layer STREQUAL from_layer)
        continue()
      endif()
      get_target_property(to_folder "${link}" KELVORY_FOLDER)
      kelvory_layer_rank(to_rank ${to_layer})
      if(to_rank LESS from_rank)
        continue()
      endif()
      if(from_layer STREQUAL "shell" AND to_layer STREQUAL "screens")
        set(why "the shell reaches a feature's screens only through the routes and hooks app wires")
      elseif(from_layer STREQUAL "logic" AND to_layer MATCHES "^(l10n|kit)$")
        set(why "logic answers with codes and data, and the screens turn them into texts and widgets")
      else()
        set(why "a module links only modules of a lower layer or of its own")
      endif()
      string(APPEND refused "\n  ${from} (${from_layer}, ${from_folder}/) links ${link} "
                            "(${to_layer}, ${to_folder}/): ${why}")
    endforeach()
  endforeach()
  if(refused)
    message(FATAL_ERROR "Links against the layers of docs/architecture.md:${refused}")
  endif()
endfunction()
cmake_language(DEFER CALL kelvory_check_layers)

# kelvory_module(<target> [SHARED] LIBS <libs...> [PCH <headers...>])
function(kelvory_module target)
  cmake_parse_arguments(M "SHARED" "" "LIBS;PCH" ${ARGN})
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  kelvory_layer_of_folder(layer "${folder}")
  set_property(GLOBAL APPEND PROPERTY KELVORY_MODULES ${target})
  kelvory_collect_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}")
  list(FILTER srcs INCLUDE REGEX "\\.(cpp|h)$")
  set(cpps ${srcs})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  if(NOT cpps AND NOT M_SHARED)
    # A module that has no code yet: an interface target keeps its dependents linking.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${M_LIBS})
    set_target_properties(${target} PROPERTIES KELVORY_LAYER ${layer} KELVORY_FOLDER "${folder}")
    return()
  endif()
  if(M_SHARED)
    add_library(${target} SHARED ${srcs})
  else()
    add_library(${target} STATIC ${srcs})
  endif()
  set_target_properties(${target} PROPERTIES KELVORY_LAYER ${layer} KELVORY_FOLDER "${folder}")
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${M_LIBS})
  kelvory_warnings(${target})
  if(M_PCH)
    target_precompile_headers(${target} PRIVATE ${M_PCH})
  else()
    target_precompile_headers(${target} PRIVATE "${CMAKE_SOURCE_DIR}/platform/pch.h")
  endif()
endfunction()

# kelvory_test(<target> LIBS <libs...>): every *_test.cpp of the folder in one executable.
function(kelvory_test target)
  cmake_parse_arguments(T "" "" "LIBS;PROPERTIES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.h" "${CMAKE_CURRENT_SOURCE_DIR}/support_*.cpp")
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${T_LIBS} kelvory_test_main GTest::gmock)
  kelvory_warnings(${target})
  target_precompile_headers(${target} PRIVATE "${CMAKE_SOURCE_DIR}/tests/support/test_pch.h")
  kelvory_test_suites(${target} PROPERTIES ENVIRONMENT "KELVORY_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${T_PROPERTIES})
endfunction()

# kelvory_test_suites(<target> [PROPERTIES <name> <value>...]): one ctest test per GoogleTest
# suite of the program, named "<folder>.<suite>", found when ctest runs (after the build), with
# the given test properties. The test main sets QT_QPA_PLATFORM=offscreen itself.
function(kelvory_test_suites target)
  cmake_parse_arguments(S "" "" "PROPERTIES" ${ARGN})
  string(REGEX REPLACE "^test_" "" prefix "${target}")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(KELVORY_SUITE_EXE [==[$<TARGET_FILE:${target}>]==])
set(KELVORY_SUITE_PREFIX [==[${prefix}]==])
set(KELVORY_SUITE_WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(KELVORY_SUITE_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.txt]==])
set(KELVORY_SUITE_PROPERTIES [==[${S_PROPERTIES}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/KelvorySuiteDiscovery.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
