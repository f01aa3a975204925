# Included from src/app/qt/CMakeLists.txt: the Qt half of the printer settings.
add_library(kestrova_settings_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/printer_settings_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printer_settings_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/printer_settings_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printer_settings_window_test_print.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printer_settings_messages.cpp)
target_link_libraries(kestrova_settings_ui PUBLIC kestrova_ui_common kestrova_settings_core Qt6::Widgets
  PRIVATE kestrova_warnings)
