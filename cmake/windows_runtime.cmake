# The Windows edition loads its MQTT client library at run time from "print-runtime" beside
# the executable. scripts/build-windows-runtime builds that library and OpenSSL for Windows
# from Debian's source packages, once per machine into a cache outside the build tree
# (a few minutes the first time, about a second afterwards); its DLLs are copied into
# print-runtime here, beside the CA bundle that cmake/print_runtime.cmake puts there.
option(KESTROVA_WINDOWS_MQTT_RUNTIME "Build the MQTT runtime DLLs (OpenSSL, libmosquitto) into print-runtime" ON)
if(NOT KESTROVA_WINDOWS_MQTT_RUNTIME)
  message(STATUS "MQTT runtime DLLs: not built (KESTROVA_WINDOWS_MQTT_RUNTIME is OFF)")
  return()
endif()

# The runtime's DLLs in the order they are loaded; each depends only on those before it.
set(KESTROVA_WINDOWS_RUNTIME_DLLS libcrypto-3-x64.dll libssl-3-x64.dll libmosquitto.dll)

set(_runtime_script "${PROJECT_SOURCE_DIR}/scripts/build-windows-runtime")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_runtime_script}")
message(STATUS "MQTT runtime DLLs: scripts/build-windows-runtime (the first run on a machine builds OpenSSL and Mosquitto)")
execute_process(
  COMMAND "${_runtime_script}"
  OUTPUT_VARIABLE _runtime_output
  RESULT_VARIABLE _runtime_result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _runtime_result EQUAL 0)
  message(FATAL_ERROR "scripts/build-windows-runtime failed (${_runtime_result}); see its output above. "
                      "Configure with -DKESTROVA_WINDOWS_MQTT_RUNTIME=OFF to build without the runtime DLLs.")
endif()
string(REGEX REPLACE "^.*\n" "" KESTROVA_WINDOWS_RUNTIME_CACHE_DIR "${_runtime_output}")
message(STATUS "MQTT runtime DLLs: ${KESTROVA_WINDOWS_RUNTIME_CACHE_DIR}")

set(_runtime_copies)
foreach(_dll IN LISTS KESTROVA_WINDOWS_RUNTIME_DLLS)
  if(NOT EXISTS "${KESTROVA_WINDOWS_RUNTIME_CACHE_DIR}/${_dll}")
    message(FATAL_ERROR "scripts/build-windows-runtime gave ${KESTROVA_WINDOWS_RUNTIME_CACHE_DIR}, which has no ${_dll}")
  endif()
  add_custom_command(
    OUTPUT "${KESTROVA_PRINT_RUNTIME_DIR}/${_dll}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${KESTROVA_PRINT_RUNTIME_DIR}"
    COMMAND ${CMAKE_COMMAND} -E copy "${KESTROVA_WINDOWS_RUNTIME_CACHE_DIR}/${_dll}" "${KESTROVA_PRINT_RUNTIME_DIR}/${_dll}"
    DEPENDS "${KESTROVA_WINDOWS_RUNTIME_CACHE_DIR}/${_dll}"
    VERBATIM)
  list(APPEND _runtime_copies "${KESTROVA_PRINT_RUNTIME_DIR}/${_dll}")
endforeach()
add_custom_target(kestrova_windows_mqtt_runtime ALL DEPENDS ${_runtime_copies})
add_dependencies(kestrova_print_runtime kestrova_windows_mqtt_runtime)
