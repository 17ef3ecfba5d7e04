# Fuzz targets. Every src/**/fuzz/<name>.cpp defines one `int fuzz_one(std::span<const std::byte>)`
# and keeps its seeds in <that folder>/corpus/<name>/.
#
# Normal builds make one replay program per target (fuzz_replay_<name>) and register it with ctest
# under the `unit` label: each seed runs once, so a crash, a sanitizer report or a seed slower than
# one second fails the test. With NORVIK_FUZZ_LIBFUZZER (the `fuzz` preset, clang, used by fuzz/run)
# each target is also built as fuzz_<name>, a libFuzzer program calling the entry point in process.
file(GLOB_RECURSE norvik_fuzz_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.cpp")
list(FILTER norvik_fuzz_sources INCLUDE REGEX "/fuzz/[^/]+\\.cpp$")

# An entry point is held to the layer of the folder it sits in (scripts/check-layers), so it links
# that layer's library and, through it, the layers below: a Telnet target never builds the plugins.
set(norvik_fuzz_layer_utils norvik_utils)
set(norvik_fuzz_layer_module norvik_module)
set(norvik_fuzz_layer_core norvik_core_net)
set(norvik_fuzz_layer_tty norvik_tty)
set(norvik_fuzz_layer_service norvik_service)
set(norvik_fuzz_layer_plugin norvik_plugin)

foreach(source IN LISTS norvik_fuzz_sources)
  get_filename_component(name "${source}" NAME_WE)
  get_filename_component(folder "${source}" DIRECTORY)
  set(corpus "${folder}/corpus/${name}")
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}/src" "${source}")
  string(REGEX REPLACE "/.*" "" layer "${relative}")
  if(NOT DEFINED norvik_fuzz_layer_${layer})
    message(FATAL_ERROR "fuzz target ${source} sits in src/${layer}, a folder with no library to link")
  endif()
  set(libraries ${norvik_fuzz_layer_${layer}})

  add_executable(fuzz_replay_${name} "${source}" "${PROJECT_SOURCE_DIR}/fuzz/support/replay_main.cpp")
  target_link_libraries(fuzz_replay_${name} PRIVATE ${libraries})
  add_test(NAME fuzz_replay_${name} COMMAND fuzz_replay_${name} "${corpus}")
  set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS unit TIMEOUT 120)
  # The sanitizer run builds only `unit_tests`, and it replays these too.
  if(TARGET unit_tests)
    add_dependencies(unit_tests fuzz_replay_${name})
  endif()

  if(NORVIK_FUZZ_LIBFUZZER)
    add_executable(fuzz_${name} "${source}" "${PROJECT_SOURCE_DIR}/fuzz/support/libfuzzer_main.cpp")
    target_link_libraries(fuzz_${name} PRIVATE ${libraries})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  endif()
endforeach()
