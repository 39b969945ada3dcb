# Every third-party dependency is a Debian package (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network WebSockets Test Charts)
find_package(Qt6Keychain REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Boost REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
# The journal: SQLite through SQLiteCpp (Debian ships SQLiteCpp as a static library).
find_package(SQLite3 REQUIRED)
find_package(SQLiteCpp REQUIRED)

find_path(SECP256K1_INCLUDE_DIR secp256k1_recovery.h REQUIRED)
find_library(SECP256K1_LIBRARY secp256k1 REQUIRED)
add_library(echolyte_secp256k1 INTERFACE)
target_include_directories(echolyte_secp256k1 SYSTEM INTERFACE ${SECP256K1_INCLUDE_DIR})
target_link_libraries(echolyte_secp256k1 INTERFACE ${SECP256K1_LIBRARY})

find_path(CRYPTOPP_INCLUDE_DIR cryptopp/keccak.h REQUIRED)
find_library(CRYPTOPP_LIBRARY NAMES cryptopp crypto++ REQUIRED)
add_library(echolyte_cryptopp INTERFACE)
target_include_directories(echolyte_cryptopp SYSTEM INTERFACE ${CRYPTOPP_INCLUDE_DIR})
target_link_libraries(echolyte_cryptopp INTERFACE ${CRYPTOPP_LIBRARY})

# Debian ships cpp-httplib as a compiled library; its defines must match the build of the .so.
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
find_library(HTTPLIB_LIBRARY cpp-httplib REQUIRED)
add_library(echolyte_httplib INTERFACE)
target_include_directories(echolyte_httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
target_compile_definitions(echolyte_httplib INTERFACE
  CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
target_link_libraries(echolyte_httplib INTERFACE ${HTTPLIB_LIBRARY} OpenSSL::SSL Threads::Threads)
