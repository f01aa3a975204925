# The ordering platform's REST API stand-in: HTTPS on loopback with the run's test CA.
if(NOT TARGET PkgConfig::KESTROVA_CPP_HTTPLIB)
  pkg_check_modules(KESTROVA_CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
add_library(kestrova_test_platform_api STATIC
  ${CMAKE_CURRENT_LIST_DIR}/platform_api_stand_in.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_api_stand_in_calls.cpp)
target_include_directories(kestrova_test_platform_api PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestrova_test_platform_api
  PUBLIC kestrova_test_ca Threads::Threads
  PRIVATE PkgConfig::KESTROVA_CPP_HTTPLIB kestrova_json OpenSSL::Crypto kestrova_warnings)
set_target_properties(kestrova_test_platform_api PROPERTIES AUTOMOC OFF)
