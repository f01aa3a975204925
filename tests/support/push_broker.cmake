# The push broker stand-in: Mosquitto with our delivery plugin (loaded by the broker, linked
# against nothing: the broker supplies the symbols). The Windows edition's tests drive the
# broker in the native peer host, which builds the plugin itself (peer_host/CMakeLists.txt).
if(KESTROVA_EDITION STREQUAL "windows")
  add_library(kestrova_test_push_broker STATIC ${CMAKE_CURRENT_LIST_DIR}/push_broker_remote.cpp)
  target_include_directories(kestrova_test_push_broker PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(kestrova_test_push_broker PUBLIC kestrova_test_printer_peer_link ws2_32
    PRIVATE kestrova_warnings)
  return()
endif()
add_library(kestrova_test_broker_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/broker_plugin/delivery_plugin.c)
set_target_properties(kestrova_test_broker_plugin PROPERTIES PREFIX "" OUTPUT_NAME "kestrova_delivery_plugin")
if(KESTROVA_SANITIZE OR KESTROVA_TSAN)
  # The broker is not built with sanitizers; its plugin must not need their runtimes.
  target_compile_options(kestrova_test_broker_plugin PRIVATE -fno-sanitize=all)
  target_link_options(kestrova_test_broker_plugin PRIVATE -fno-sanitize=all)
endif()

add_library(kestrova_test_push_broker STATIC ${CMAKE_CURRENT_LIST_DIR}/push_broker.cpp)
target_include_directories(kestrova_test_push_broker PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(kestrova_test_push_broker PRIVATE
  KESTROVA_BROKER_PLUGIN_PATH="$<TARGET_FILE:kestrova_test_broker_plugin>")
target_link_libraries(kestrova_test_push_broker PUBLIC PkgConfig::MOSQUITTO Threads::Threads PRIVATE kestrova_warnings)
add_dependencies(kestrova_test_push_broker kestrova_test_broker_plugin)
