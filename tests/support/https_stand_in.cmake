# Scriptable HTTPS stand-ins on cpp-httplib (Debian's build: OpenSSL, zlib and Brotli
# support compiled in, so the same definitions must be seen here) and the push REST API.
if(NOT TARGET PkgConfig::CPP_HTTPLIB)
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

add_library(kestrova_test_https STATIC
  ${CMAKE_CURRENT_LIST_DIR}/https_stand_in.cpp
  ${CMAKE_CURRENT_LIST_DIR}/push_api_stand_in.cpp)
target_include_directories(kestrova_test_https PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestrova_test_https
  PUBLIC kestrova_test_ca
  PRIVATE PkgConfig::CPP_HTTPLIB OpenSSL::SSL kestrova_json Threads::Threads kestrova_warnings)
set_target_properties(kestrova_test_https PROPERTIES AUTOMOC OFF)
