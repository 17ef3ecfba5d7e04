# Built-in texts compiled into one generated header. A key text is chosen once and never changes:
# data encrypted under it must stay readable.
set(NORVIK_SESSION_SECRET_KEY "Nv7qPz3KdW9mLx2R" CACHE STRING "Key text of stored session secrets")
set(NORVIK_ACCOUNT_DATA_KEY "Ha4sTe8YjN1cVb6Q" CACHE STRING "Key text of stored account data")
set(NORVIK_LOCAL_STORAGE_PASSPHRASE "nv-ui-local-5Gf2Lr9Xw" CACHE STRING "Passphrase of the UI's local storage")
set(NORVIK_TEMP_USER_TOKEN "nv-temp-user-0000000000000000" CACHE STRING "Token of the temporary user")
set(NORVIK_CLOUD_BASE_URL "https://api.norvik.invalid" CACHE STRING "Base address of the cloud service")
set(NORVIK_UPDATE_ENDPOINT "https://update.norvik.invalid/latest.json" CACHE STRING "Update endpoint")
set(NORVIK_UPDATE_PUBLIC_KEY "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3" CACHE STRING "Update signature public key (minisign)")
set(NORVIK_QR_HOST "https://mp.weixin.qq.com" CACHE STRING "Origin of the sign-in page's QR image service")
set(NORVIK_APP_IDENTIFIER "com.norvik.app" CACHE STRING "Application identifier")
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.hpp.in ${PROJECT_BINARY_DIR}/generated/build_settings.hpp @ONLY)
