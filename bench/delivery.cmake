# kestrova_bench_delivery: job intake and delivery against the loopback platform stand-in and a
# virtual printer, beside the floor of its fetches and durable saves. Run by hand, never by ctest.
if(TARGET kestrova_test_platform_api AND TARGET kestrova_test_virtual_printer)
  add_executable(kestrova_bench_delivery ${CMAKE_CURRENT_LIST_DIR}/delivery_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/settings/silent_listener.cpp)
  target_include_directories(kestrova_bench_delivery PRIVATE ${PROJECT_SOURCE_DIR}/tests/delivery
    ${PROJECT_SOURCE_DIR}/tests/settings)
  target_link_libraries(kestrova_bench_delivery PRIVATE
    kestrova_core kestrova_test_platform_api kestrova_test_virtual_printer kestrova_test_ca
    PkgConfig::MOSQUITTO kestrova_warnings)
  set_target_properties(kestrova_bench_delivery PROPERTIES AUTOMOC OFF)
endif()
