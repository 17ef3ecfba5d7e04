# Fuzz targets. Every src/**/fuzz/<name>.cpp defines one `int fuzz_one(std::span<const std::byte>)`
# and keeps its seeds in <that folder>/corpus/<name>/.
#
# Normal builds make one replay program per target (fuzz_replay_<name>) and register it with ctest
# under the `unit` label: each seed runs once, so a crash, a sanitizer report or a seed slower than
# one second fails the test. With NORVIK_FUZZ_AFL (set by fuzz/run, compiler afl-g++) each target is
# also built as fuzz_<name>, a program reading one input from standard input, for afl-fuzz.
option(NORVIK_FUZZ_AFL "Also build the fuzz targets as afl-fuzz programs reading standard input" OFF)

file(GLOB_RECURSE norvik_fuzz_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/*.cpp")
list(FILTER norvik_fuzz_sources INCLUDE REGEX "/fuzz/[^/]+\\.cpp$")

# The fuzz entry points reach across the layers (records of every area, the dispatcher), so they
# link what the plugins link.
set(norvik_fuzz_libraries norvik_plugin norvik_service norvik_tty norvik_core_net norvik_entity norvik_module
    norvik_utils)

foreach(source IN LISTS norvik_fuzz_sources)
  get_filename_component(name "${source}" NAME_WE)
  get_filename_component(folder "${source}" DIRECTORY)
  set(corpus "${folder}/corpus/${name}")

  add_executable(fuzz_replay_${name} "${source}" "${PROJECT_SOURCE_DIR}/fuzz/support/replay_main.cpp")
  target_link_libraries(fuzz_replay_${name} PRIVATE ${norvik_fuzz_libraries})
  add_test(NAME fuzz_replay_${name} COMMAND fuzz_replay_${name} "${corpus}")
  set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS unit TIMEOUT 120)
  # The sanitizer run builds only `unit_tests`, and it replays these too.
  if(TARGET unit_tests)
    add_dependencies(unit_tests fuzz_replay_${name})
  endif()

  if(NORVIK_FUZZ_AFL)
    add_executable(fuzz_${name} "${source}" "${PROJECT_SOURCE_DIR}/fuzz/support/afl_main.cpp")
    target_link_libraries(fuzz_${name} PRIVATE ${norvik_fuzz_libraries})
  endif()
endforeach()
