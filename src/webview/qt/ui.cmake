# Included from src/app/qt/CMakeLists.txt: the Qt half of the web view.
add_library(kestrova_webview_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/web_view_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_message_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_message_shim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_origin.cpp)
target_link_libraries(kestrova_webview_ui
  PUBLIC kestrova_ui_common kestrova_webview_core Qt6::Widgets Qt6::WebEngineWidgets Qt6::WebChannel
  PRIVATE kestrova_warnings)
