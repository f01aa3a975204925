# The Windows edition's transport suites, run under Wine against the printer peers in the
# native peer host (FIXTURES native_peers).
kestrova_add_test(raw_tcp_win32_test
  SOURCES raw_tcp_win32_test.cpp
  LIBS kestrova_output kestrova_test_virtual_printer ws2_32
  LABELS core
  TIMEOUT 180
  FIXTURES native_peers)

# One spooler transfer per process (Wine's spooler reads CUPS_SERVER when a process starts).
add_executable(kestrova_spool_once spool_once_win32.cpp)
target_include_directories(kestrova_spool_once PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kestrova_spool_once PRIVATE kestrova_output kestrova_settings_core kestrova_warnings)
kestrova_add_test(raw_spooler_win32_test
  SOURCES raw_spooler_win32_test.cpp child_process_win32.cpp
  LIBS kestrova_json kestrova_test_virtual_printer kestrova_test_private_cups kestrova_test_hung_listener
    kestrova_test_peer_client
  LABELS core
  TIMEOUT 300
  FIXTURES native_peers)
add_dependencies(raw_spooler_win32_test kestrova_spool_once)
target_compile_definitions(raw_spooler_win32_test PRIVATE KESTROVA_WINE_RUN="${KESTROVA_WINE_RUN}")
