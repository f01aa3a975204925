# The installed layout of the Windows edition and the per-user installer made from it
# (src/app/win32/installer.nsi, built with makensis by the kestrova_installer target):
#   kestrova.exe
#   print-runtime\          the MQTT runtime DLLs and ca-certificates.crt
#   WebView2Loader.dll      when KESTROVA_WEBVIEW2_LOADER_DIR names a folder that holds it
set(KESTROVA_WEBVIEW2_LOADER_DIR "" CACHE PATH
  "Folder holding the WebView2Loader.dll that is shipped beside kestrova.exe (empty: none is shipped)")

install(TARGETS kestrova RUNTIME DESTINATION .)
install(FILES "${KESTROVA_PRINT_RUNTIME_DIR}/ca-certificates.crt" DESTINATION print-runtime)
foreach(_dll IN LISTS KESTROVA_WINDOWS_RUNTIME_DLLS)
  install(FILES "${KESTROVA_PRINT_RUNTIME_DIR}/${_dll}" DESTINATION print-runtime)
endforeach()

if(NOT KESTROVA_WEBVIEW2_LOADER_DIR STREQUAL "")
  include(${PROJECT_SOURCE_DIR}/cmake/webview2_loader.cmake)
  kestrova_webview2_loader("${KESTROVA_WEBVIEW2_LOADER_DIR}"
    "${CMAKE_BINARY_DIR}/tests;${PROJECT_SOURCE_DIR}/tests" _webview2_loader)
  install(FILES "${_webview2_loader}" DESTINATION .)
endif()

# Names the installer shares with the program, read from the program's sources so that the
# two cannot drift apart.
function(_kestrova_wide_constant file name out)
  file(STRINGS "${file}" _line REGEX "${name}\\[\\] = L\"")
  if(NOT _line MATCHES "L\"([^\"]+)\"")
    message(FATAL_ERROR "Could not read ${name} from ${file}")
  endif()
  string(REPLACE "\\\\" "\\" _value "${CMAKE_MATCH_1}")
  set(${out} "${_value}" PARENT_SCOPE)
endfunction()
_kestrova_wide_constant("${PROJECT_SOURCE_DIR}/src/app/win32/startup.h" kRunValue _run_value)
_kestrova_wide_constant("${PROJECT_SOURCE_DIR}/src/app/win32/window_messages.h" kMainWindowClass _window_class)
file(STRINGS "${PROJECT_SOURCE_DIR}/src/app/win32/shell_state.cpp" _data_line REGEX "L\"\\\\\\\\[A-Za-z]+\"")
if(NOT _data_line MATCHES "L\"\\\\\\\\([A-Za-z]+)\"")
  message(FATAL_ERROR "Could not read the data folder's name from src/app/win32/shell_state.cpp")
endif()
set(_data_folder "${CMAKE_MATCH_1}")

find_program(KESTROVA_MAKENSIS makensis)
set(_suffix "")
if(NOT KESTROVA_DEPLOYMENT STREQUAL "production")
  set(_suffix "-${KESTROVA_DEPLOYMENT}")
endif()
get_target_property(_win32_binary_dir kestrova BINARY_DIR)
string(JOIN "," _runtime_files ca-certificates.crt ${KESTROVA_WINDOWS_RUNTIME_DLLS})
set(KESTROVA_INSTALLER "${CMAKE_BINARY_DIR}/kestrova-${PROJECT_VERSION}${_suffix}-installer.exe")
add_custom_target(kestrova_installer
  COMMAND ${CMAKE_COMMAND}
    "-DBINARY_DIR=${CMAKE_BINARY_DIR}"
    "-DSTAGE_DIR=${CMAKE_BINARY_DIR}/installer-stage"
    "-DSCRIPT=${PROJECT_SOURCE_DIR}/src/app/win32/installer.nsi"
    "-DOUT_FILE=${KESTROVA_INSTALLER}"
    "-DMAKENSIS=${KESTROVA_MAKENSIS}"
    "-DDEPLOYMENT=${KESTROVA_DEPLOYMENT}"
    "-DVERSION=${PROJECT_VERSION}"
    "-DICON=${_win32_binary_dir}/kestrova.ico"
    "-DRUN_VALUE=${_run_value}"
    "-DDATA_FOLDER=${_data_folder}"
    "-DWINDOW_CLASS=${_window_class}"
    "-DRUNTIME_FILES=${_runtime_files}"
    -P "${PROJECT_SOURCE_DIR}/cmake/make_windows_installer.cmake"
  DEPENDS "${PROJECT_SOURCE_DIR}/src/app/win32/installer.nsi" "${PROJECT_SOURCE_DIR}/cmake/make_windows_installer.cmake"
  COMMENT "Making the installer ${KESTROVA_INSTALLER}"
  VERBATIM)
add_dependencies(kestrova_installer kestrova kestrova_print_runtime)
