# The Windows edition's transport suites, run under Wine against the printer peers in the
# native peer host (FIXTURES native_peers).
kestrova_add_test(raw_tcp_win32_test
  SOURCES raw_tcp_win32_test.cpp
  LIBS kestrova_output kestrova_test_virtual_printer ws2_32
  LABELS core
  TIMEOUT 180
  FIXTURES native_peers)
