# The Windows edition's transport suites, run under Wine against the printer peers in the
# native peer host (FIXTURES native_peers). The raw TCP suite is the Linux edition's, over the
# Winsock transport's own seams.
kestrova_add_test(raw_tcp_test
  SOURCES raw_tcp_test.cpp raw_tcp_seams_win32.cpp
  LIBS kestrova_output kestrova_test_virtual_printer kestrova_test_edition ws2_32
  LABELS core
  TIMEOUT 180
  FIXTURES native_peers)

# One spooler transfer per process, started by the peer host with CUPS_SERVER in its Unix
# environment (Wine's spooler reads it when a process starts). The test print suite uses it too.
add_executable(kestrova_spool_once spool_once_win32.cpp)
target_include_directories(kestrova_spool_once PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kestrova_spool_once PRIVATE kestrova_output kestrova_settings_core kestrova_warnings)
add_library(kestrova_test_wine_child STATIC child_process_win32.cpp)
target_include_directories(kestrova_test_wine_child PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kestrova_test_wine_child PUBLIC kestrova_test_peer_client PRIVATE kestrova_warnings)
target_compile_definitions(kestrova_test_wine_child PRIVATE KESTROVA_WINE_RUN="${KESTROVA_WINE_RUN}"
  INTERFACE KESTROVA_SPOOL_ONCE="$<TARGET_FILE:kestrova_spool_once>")
add_dependencies(kestrova_test_wine_child kestrova_spool_once)

kestrova_add_test(raw_spooler_win32_test
  SOURCES raw_spooler_win32_test.cpp
  LIBS kestrova_json kestrova_test_virtual_printer kestrova_test_private_cups kestrova_test_hung_listener
    kestrova_test_wine_child
  LABELS core
  TIMEOUT 300
  FIXTURES native_peers)

kestrova_add_test(spooler_calls_win32_test
  SOURCES spooler_calls_win32_test.cpp
  LIBS kestrova_output
  LABELS core)
