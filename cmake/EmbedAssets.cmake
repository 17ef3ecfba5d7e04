# The web UI inside the executable.
#
# norvik_embed_assets(TARGET UI_DIR <ui> ICON <png>) makes the static library TARGET holding the
# asset table: at build time the UI is built with `npm run build` when ui/dist is missing, older
# than the UI's sources or built with other build settings than this tree's, asset_packer compresses every file of ui/dist with Brotli, and the
# generated table includes the compressed bytes with .incbin. Where the UI cannot be built (no
# npm, or ui/node_modules not installed) a small page saying so is embedded instead, so the native
# build never depends on the web toolchain; a UI build that runs and fails stops the build.
#
# Run as a script (cmake -P) it does the build-time step.

if(CMAKE_SCRIPT_MODE_FILE)
  # ---- build-time step ----
  function(newest_mtime out)
    set(newest 0)
    foreach(pattern IN LISTS ARGN)
      file(GLOB_RECURSE files "${pattern}")
      foreach(f IN LISTS files)
        file(TIMESTAMP "${f}" t "%s" UTC)
        if(t GREATER newest)
          set(newest ${t})
        endif()
      endforeach()
    endforeach()
    set(${out} ${newest} PARENT_SCOPE)
  endfunction()

  set(dist "${UI_DIR}/dist")
  set(chosen "${dist}")
  newest_mtime(sources_time "${UI_DIR}/src/*" "${UI_DIR}/public/*" "${UI_DIR}/build/*" "${UI_DIR}/index.html"
               "${UI_DIR}/package.json" "${UI_DIR}/package-lock.json" "${UI_DIR}/vite.config.ts")
  set(dist_time 0)
  if(EXISTS "${dist}/index.html")
    file(TIMESTAMP "${dist}/index.html" dist_time "%s" UTC)
  endif()

  # The settings the bundle is built with. ui/dist is shared by every build tree of this checkout, so
  # the stamp beside the UI's packages records which settings (as a digest: some are keys) and which
  # build of dist belong together; a dist built by hand or with other settings is built again.
  set(settings_env
      "NORVIK_LOCAL_STORAGE_PASSPHRASE=${PASSPHRASE}"
      "NORVIK_TEMP_USER_TOKEN=${TEMP_USER_TOKEN}"
      "VITE_NORVIK_QR_HOST=${QR_HOST}"
      "NORVIK_CLOUD_BASE_URL=${CLOUD_BASE_URL}"
      "NORVIK_UPDATE_ENDPOINT=${UPDATE_ENDPOINT}")
  string(JOIN "\n" settings_text ${settings_env})
  string(SHA256 settings_digest "${settings_text}")
  set(settings_stamp "${UI_DIR}/node_modules/.norvik-dist-settings")
  set(built_with "")
  if(EXISTS "${settings_stamp}")
    file(READ "${settings_stamp}" built_with)
    string(STRIP "${built_with}" built_with)
  endif()
  set(settings_changed FALSE)
  if(NOT built_with STREQUAL "${settings_digest} ${dist_time}")
    set(settings_changed TRUE)
  endif()

  if(dist_time EQUAL 0 OR dist_time LESS sources_time OR settings_changed)
    find_program(NPM npm)
    if(NPM AND EXISTS "${UI_DIR}/node_modules")
      message(STATUS "building the UI (npm run build in ${UI_DIR})")
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env ${settings_env} ${NPM} run build
        WORKING_DIRECTORY "${UI_DIR}"
        RESULT_VARIABLE built
        OUTPUT_VARIABLE npm_output
        ERROR_VARIABLE npm_output)
      if(NOT built EQUAL 0 OR NOT EXISTS "${dist}/index.html")
        message(FATAL_ERROR "the UI build failed (npm run build in ${UI_DIR}), so ${dist}/index.html is missing:\n${npm_output}")
      endif()
      file(TIMESTAMP "${dist}/index.html" dist_time "%s" UTC)
      file(WRITE "${settings_stamp}" "${settings_digest} ${dist_time}\n")
    elseif(dist_time EQUAL 0)
      message(WARNING "${dist}/index.html is missing and the UI cannot be built here (no npm or no ${UI_DIR}/node_modules): embedding a placeholder page")
      set(chosen "${FALLBACK_DIR}")
      file(MAKE_DIRECTORY "${chosen}")
      file(WRITE "${chosen}/index.html"
        "<!doctype html>\n<html lang=\"zh-cmn-Hans\">\n<head><meta charset=\"UTF-8\"><title>Norvik</title></head>\n"
        "<body><div id=\"app\"><div id=\"appLoading\"></div><p>The user interface was not built into this executable. "
        "Run npm ci in ui/ and build again.</p></div></body>\n</html>\n")
    else()
      message(WARNING "${dist} is older than the UI's sources or was built with other settings, and the UI cannot be built here: embedding it as it is")
    endif()
  endif()

  execute_process(
    COMMAND "${PACKER}" --dist "${chosen}" --blob "${BLOB}" --source "${SOURCE}" --icon "${ICON}" --quality "${QUALITY}"
    RESULT_VARIABLE packed)
  if(NOT packed EQUAL 0)
    message(FATAL_ERROR "asset_packer failed for ${chosen}")
  endif()
  return()
endif()

set(NORVIK_ASSET_QUALITY 9 CACHE STRING "Brotli quality (0-11) of the embedded UI assets")

function(norvik_embed_assets target)
  cmake_parse_arguments(ARG "" "UI_DIR;ICON" "" ${ARGN})
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/embedded_assets")
  set(blob "${gen}/assets.bin")
  set(source "${gen}/asset_table.cpp")
  file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS
    "${ARG_UI_DIR}/src/*" "${ARG_UI_DIR}/public/*" "${ARG_UI_DIR}/build/*" "${ARG_UI_DIR}/dist/*")
  list(APPEND ui_inputs "${ARG_UI_DIR}/package.json" "${ARG_UI_DIR}/vite.config.ts" "${ARG_UI_DIR}/index.html")
  foreach(f IN LISTS ui_inputs)
    if(NOT EXISTS "${f}")
      list(REMOVE_ITEM ui_inputs "${f}")
    endif()
  endforeach()

  add_custom_command(
    OUTPUT "${blob}" "${source}"
    COMMAND ${CMAKE_COMMAND}
            "-DUI_DIR=${ARG_UI_DIR}" "-DFALLBACK_DIR=${gen}/placeholder" "-DPACKER=$<TARGET_FILE:asset_packer>"
            "-DBLOB=${blob}" "-DSOURCE=${source}" "-DICON=${ARG_ICON}" "-DQUALITY=${NORVIK_ASSET_QUALITY}"
            "-DPASSPHRASE=${NORVIK_LOCAL_STORAGE_PASSPHRASE}" "-DCLOUD_BASE_URL=${NORVIK_CLOUD_BASE_URL}"
            "-DUPDATE_ENDPOINT=${NORVIK_UPDATE_ENDPOINT}" "-DTEMP_USER_TOKEN=${NORVIK_TEMP_USER_TOKEN}"
            "-DQR_HOST=${NORVIK_QR_HOST}"
            -P "${PROJECT_SOURCE_DIR}/cmake/EmbedAssets.cmake"
    DEPENDS asset_packer ${ui_inputs} "${ARG_ICON}" "${PROJECT_SOURCE_DIR}/cmake/EmbedAssets.cmake"
    COMMENT "Embedding the web UI"
    USES_TERMINAL
    VERBATIM)

  add_library(${target} STATIC "${source}")
  # The generated source includes the blob and the icon with .incbin: rebuild when they change.
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${blob};${ARG_ICON}")
  target_link_libraries(${target} PUBLIC norvik_shell)
endfunction()
