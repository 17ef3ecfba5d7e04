# Built-in texts compiled into one generated header. A key text is chosen once and never changes:
# data encrypted under it must stay readable.
#
# A cache entry keeps the value it was first given, so a default changed here would never reach a
# build tree configured before. Each setting therefore remembers the default it was configured with;
# a cached value that still equals that default (or one of the FORMER defaults given, for trees
# configured before this bookkeeping) was never chosen by anyone and follows the new default. A value
# that is no default of this file is always kept. Values are never printed: some are keys.
function(norvik_setting name default doc)
  cmake_parse_arguments(ARG "" "" "FORMER" ${ARGN})
  set(former ${ARG_FORMER})
  if(DEFINED CACHE{NORVIK_DEFAULT_OF_${name}})
    list(APPEND former "$CACHE{NORVIK_DEFAULT_OF_${name}}")
  endif()
  if(DEFINED CACHE{${name}})
    set(cached "$CACHE{${name}}")
    if(NOT cached STREQUAL default AND cached IN_LIST former)
      message(STATUS "${name}: the build tree held a former default; it now has the current one")
      set(${name} "${default}" CACHE STRING "${doc}" FORCE)
    endif()
  endif()
  set(${name} "${default}" CACHE STRING "${doc}")
  set(NORVIK_DEFAULT_OF_${name} "${default}" CACHE INTERNAL "The default of ${name} this tree was last configured with")
endfunction()

norvik_setting(NORVIK_SESSION_SECRET_KEY "Nv7qPz3KdW9mLx2R" "Key text of stored session secrets")
norvik_setting(NORVIK_ACCOUNT_DATA_KEY "Ha4sTe8YjN1cVb6Q" "Key text of stored account data")
norvik_setting(NORVIK_LOCAL_STORAGE_PASSPHRASE "nv-ui-local-5Gf2Lr9Xw" "Passphrase of the UI's local storage")
norvik_setting(NORVIK_TEMP_USER_TOKEN "kbzcmjgzlIlmpm" "Token of the temporary user"
  FORMER "nv-temp-user-0000000000000000")
norvik_setting(NORVIK_CLOUD_BASE_URL "https://api.norvik.invalid" "Base address of the cloud service")
# A name that never resolves: credentials typed without an endpoint reach nobody.
norvik_setting(NORVIK_WEBDAV_DEFAULT_ENDPOINT "https://webdav.invalid/" "WebDAV endpoint used when none is stored")
norvik_setting(NORVIK_UPDATE_ENDPOINT "https://update.norvik.invalid/update_info" "Update endpoint"
  FORMER "https://update.norvik.invalid/latest.json")
norvik_setting(NORVIK_UPDATE_PUBLIC_KEY "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3" "Update signature public key (minisign)")
norvik_setting(NORVIK_QR_HOST "https://mp.weixin.qq.com" "Origin of the sign-in page's QR image service")
norvik_setting(NORVIK_APP_IDENTIFIER "com.Vantor.Norvik-Plus" "Application identifier"
  FORMER "com.norvik.app")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in ${PROJECT_BINARY_DIR}/generated/build_settings.hpp @ONLY)
