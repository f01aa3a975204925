# The virtual ESC/POS printer: a loopback TCP listener that records every connection's bytes.
add_library(kestrova_test_virtual_printer STATIC ${CMAKE_CURRENT_LIST_DIR}/virtual_printer.cpp)
target_include_directories(kestrova_test_virtual_printer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestrova_test_virtual_printer PUBLIC Threads::Threads PRIVATE kestrova_warnings)
