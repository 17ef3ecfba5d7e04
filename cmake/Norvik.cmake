# norvik_library(NAME [DEPS ...]): one static library per folder, built from every .cpp below it.
# Fuzz entry points (fuzz/ folders) and the GTK implementation (gtk/) are not part of the library.
function(norvik_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/fuzz/")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# norvik_test_dirs(LABEL [TIMEOUT s] [DISPLAY_DIRS dir...] DEPS ...): every folder below tests/<label>/ is one test executable
# (unit_<folder> / integration_<folder>), registered with ctest under the label and a timeout.
function(norvik_test_dirs label)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;DISPLAY_DIRS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  file(GLOB children RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}")
      file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/*.cpp")
      if(sources)
        set(target ${label}_${child})
        add_executable(${target} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/skip_report/skip_report.cpp)
        target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock_main)
        target_compile_definitions(${target} PRIVATE
          NORVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
          NORVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
        if(child IN_LIST ARG_DISPLAY_DIRS)
          # These start the real desktop window, so they get a private X display of their own. It
          # must not reset when its last client leaves: the next window would meet a server that is
          # still resetting and fail with "cannot open display".
          add_test(NAME ${target} COMMAND xvfb-run -a -s "-screen 0 1280x800x24 -noreset" $<TARGET_FILE:${target}>)
        else()
          add_test(NAME ${target} COMMAND ${target})
        endif()
        # A test that could not run here is reported as skipped, never as passed.
        set_tests_properties(${target} PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT}
                             SKIP_REGULAR_EXPRESSION "NORVIK-TESTS-SKIPPED")
        set_property(GLOBAL APPEND PROPERTY NORVIK_${label}_TESTS ${target})
      endif()
    endif()
  endforeach()
endfunction()
