# Throwaway CA and server certificate, made per test run with OpenSSL. For the Windows
# edition's tests under Wine the native peer host makes and keeps them (test_ca_remote.cpp).
if(KESTROVA_EDITION STREQUAL "windows")
  add_library(kestrova_test_ca STATIC ${CMAKE_CURRENT_LIST_DIR}/test_ca_remote.cpp
    ${PROJECT_SOURCE_DIR}/tests/windows/temporary_directory_win32.cpp)
  target_include_directories(kestrova_test_ca PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(kestrova_test_ca PRIVATE kestrova_test_peer_client kestrova_root_store kestrova_warnings)
  return()
endif()
add_library(kestrova_test_ca STATIC ${CMAKE_CURRENT_LIST_DIR}/test_ca.cpp)
target_include_directories(kestrova_test_ca PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestrova_test_ca PUBLIC OpenSSL::Crypto PRIVATE kestrova_warnings)
set_target_properties(kestrova_test_ca PROPERTIES AUTOMOC OFF)
