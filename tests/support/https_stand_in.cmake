# Scriptable HTTPS stand-ins and the push REST API. The scripts and recorded requests live in
# the test program in both editions; the server is cpp-httplib (Debian's build: OpenSSL, zlib
# and Brotli support compiled in, so the same definitions must be seen here), in this process
# on Linux and in the native peer host for the Windows edition's tests under Wine.
if(KESTROVA_EDITION STREQUAL "windows")
  add_library(kestrova_test_https STATIC
    ${CMAKE_CURRENT_LIST_DIR}/https_stand_in.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stand_in_server_remote.cpp
    ${CMAKE_CURRENT_LIST_DIR}/push_api_stand_in.cpp)
  target_include_directories(kestrova_test_https PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(kestrova_test_https
    PUBLIC kestrova_test_ca
    PRIVATE kestrova_test_peer_client kestrova_json Threads::Threads kestrova_warnings)
  # Every suite with stand-ins needs the native peer host built beside it.
  add_dependencies(kestrova_test_https kestrova_native_peer_host)
  return()
endif()

if(NOT TARGET PkgConfig::CPP_HTTPLIB)
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

# The server alone, shared by the in-process stand-in and the peer host.
add_library(kestrova_test_http_server STATIC ${CMAKE_CURRENT_LIST_DIR}/loopback_http_server.cpp)
target_include_directories(kestrova_test_http_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestrova_test_http_server
  PUBLIC kestrova_test_ca Threads::Threads
  PRIVATE PkgConfig::CPP_HTTPLIB OpenSSL::SSL kestrova_warnings)
set_target_properties(kestrova_test_http_server PROPERTIES AUTOMOC OFF)

add_library(kestrova_test_https STATIC
  ${CMAKE_CURRENT_LIST_DIR}/https_stand_in.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stand_in_server_local.cpp
  ${CMAKE_CURRENT_LIST_DIR}/push_api_stand_in.cpp)
target_include_directories(kestrova_test_https PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestrova_test_https
  PUBLIC kestrova_test_ca
  PRIVATE kestrova_test_http_server kestrova_json Threads::Threads kestrova_warnings)
set_target_properties(kestrova_test_https PROPERTIES AUTOMOC OFF)
