# The Windows edition's printer peers: virtual printers, private CUPS schedulers and hung
# listeners run in the native peer host (peer_host_printers.cpp); these libraries carry the
# same classes as the Linux peers and drive them over the peer host's control connection.
if(NOT KESTROVA_EDITION STREQUAL "windows")
  return()
endif()
add_library(kestrova_test_printer_peer_link STATIC ${CMAKE_CURRENT_LIST_DIR}/printer_peer_remote.cpp)
target_include_directories(kestrova_test_printer_peer_link PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestrova_test_printer_peer_link PUBLIC kestrova_test_peer_client PRIVATE kestrova_warnings)
add_dependencies(kestrova_test_printer_peer_link kestrova_native_peer_host)
foreach(peer virtual_printer private_cups hung_listener)
  add_library(kestrova_test_${peer} STATIC ${CMAKE_CURRENT_LIST_DIR}/${peer}_remote.cpp)
  target_include_directories(kestrova_test_${peer} PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(kestrova_test_${peer} PUBLIC kestrova_test_printer_peer_link Threads::Threads
    PRIVATE kestrova_warnings)
endforeach()
