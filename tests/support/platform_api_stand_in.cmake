# The ordering platform's REST API stand-in: HTTPS on loopback with the run's test CA, on the
# stand-ins' server (in process on Linux, in the native peer host for the Windows edition).
add_library(kestrova_test_platform_api STATIC
  ${CMAKE_CURRENT_LIST_DIR}/platform_api_stand_in.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_api_stand_in_calls.cpp)
target_include_directories(kestrova_test_platform_api PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestrova_test_platform_api
  PUBLIC kestrova_test_ca Threads::Threads
  PRIVATE kestrova_test_https kestrova_json kestrova_warnings)
set_target_properties(kestrova_test_platform_api PROPERTIES AUTOMOC OFF)
