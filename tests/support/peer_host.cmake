# The native peer host and the connection to it. On Linux the peer host is an ordinary target
# (the Linux suites keep their peers in process and do not need it). The Windows edition's
# tests under Wine need it built for the build machine, so the cross build makes it as a
# separate native project (peer_host/CMakeLists.txt) and starts it as a ctest fixture; its
# tests find it through KESTROVA_PEER_HOST_PORT_FILE.
if(KESTROVA_EDITION STREQUAL "windows")
  add_library(kestrova_test_peer_client STATIC
    ${CMAKE_CURRENT_LIST_DIR}/peer_wire.cpp
    ${CMAKE_CURRENT_LIST_DIR}/peer_connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/peer_connection_win32.cpp)
  target_include_directories(kestrova_test_peer_client PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(kestrova_test_peer_client PUBLIC ws2_32 PRIVATE kestrova_warnings)

  include(ExternalProject)
  find_program(KESTROVA_NATIVE_CXX NAMES g++ c++ REQUIRED)
  find_program(KESTROVA_NATIVE_CC NAMES gcc cc REQUIRED)
  set(KESTROVA_PEER_HOST_DIR ${CMAKE_BINARY_DIR}/native-peer-host)
  ExternalProject_Add(kestrova_native_peer_host
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/peer_host
    BINARY_DIR ${KESTROVA_PEER_HOST_DIR}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=
               -DCMAKE_C_COMPILER=${KESTROVA_NATIVE_CC} -DCMAKE_CXX_COMPILER=${KESTROVA_NATIVE_CXX}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${KESTROVA_PEER_HOST_DIR}/kestrova-peer-host)
  set(KESTROVA_PEER_HOST ${KESTROVA_PEER_HOST_DIR}/kestrova-peer-host CACHE INTERNAL "")
  set(KESTROVA_PEER_HOST_PORT_FILE ${CMAKE_BINARY_DIR}/native-peer-host/control.port CACHE INTERNAL "")
  # Wine maps the Unix root to drive Z:.
  target_compile_definitions(kestrova_test_peer_client PRIVATE
    KESTROVA_DEFAULT_PEER_HOST_PORT_FILE="Z:${KESTROVA_PEER_HOST_PORT_FILE}")

  # One peer host for the whole ctest run: started before the first suite that needs it and
  # stopped after the last (it also stops by itself after ten idle minutes, should the stop
  # never come). Suites ask for it with FIXTURES native_peers.
  add_test(NAME native_peer_host_start
    COMMAND ${KESTROVA_PEER_HOST} --detach --port-file ${KESTROVA_PEER_HOST_PORT_FILE})
  add_test(NAME native_peer_host_stop COMMAND ${KESTROVA_PEER_HOST} --stop --port-file ${KESTROVA_PEER_HOST_PORT_FILE})
  set_tests_properties(native_peer_host_start PROPERTIES FIXTURES_SETUP native_peers LABELS core)
  set_tests_properties(native_peer_host_stop PROPERTIES FIXTURES_CLEANUP native_peers LABELS core)
  return()
endif()

add_library(kestrova_test_peer_wire STATIC
  ${CMAKE_CURRENT_LIST_DIR}/peer_wire.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peer_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peer_connection_posix.cpp)
target_include_directories(kestrova_test_peer_wire PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestrova_test_peer_wire PUBLIC kestrova_test_ca PRIVATE kestrova_warnings)
set_target_properties(kestrova_test_peer_wire PROPERTIES AUTOMOC OFF)

add_executable(kestrova-peer-host ${CMAKE_CURRENT_LIST_DIR}/peer_host_main.cpp ${CMAKE_CURRENT_LIST_DIR}/peer_host_printers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peer_host_broker.cpp)
target_link_libraries(kestrova-peer-host PRIVATE kestrova_test_peer_wire kestrova_test_http_server kestrova_test_ca
  kestrova_test_virtual_printer kestrova_test_private_cups kestrova_test_hung_listener kestrova_test_push_broker
  Threads::Threads kestrova_warnings)
set_target_properties(kestrova-peer-host PROPERTIES AUTOMOC OFF)
