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

# kelvory_module(<target> [SHARED] LIBS <libs...> [PCH <headers...>])
function(kelvory_module target)
  cmake_parse_arguments(M "SHARED" "" "LIBS;PCH" ${ARGN})
  kelvory_collect_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}")
  list(FILTER srcs INCLUDE REGEX "\\.(cpp|h)$")
  set(cpps ${srcs})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  if(NOT cpps AND NOT M_SHARED)
    # A module that has no code yet: an interface target keeps its dependents linking.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${M_LIBS})
    return()
  endif()
  if(M_SHARED)
    add_library(${target} SHARED ${srcs})
  else()
    add_library(${target} STATIC ${srcs})
  endif()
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
