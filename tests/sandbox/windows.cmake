# The Windows edition's end-to-end run: kestrova.exe under Wine against the sandbox. The
# sandbox and the test program (sandbox_wine_e2e_test) are Linux programs of the Linux build
# tree named by KESTROVA_LINUX_BUILD_DIR (the presets pair windows with default and windows-ci
# with ci; that tree is built first). This build passes the test its kestrova.exe, the MQTT
# runtime, the Wine launcher and prefix, and the helpers that prepare the prefix. The
# sandbox's ports are fixed, so the run is SERIAL, and it never overlaps the Linux build's
# end-to-end tests (scripts/test runs the Linux suites first).
set(KESTROVA_LINUX_BUILD_DIR "" CACHE PATH
  "Linux build tree whose kestrova-sandbox and sandbox_wine_e2e_test the Windows end-to-end test runs (empty: no such test)")
if(NOT KESTROVA_DEPLOYMENT STREQUAL "sandbox")
  return()
endif()
if(NOT KESTROVA_LINUX_BUILD_DIR OR NOT EXISTS "${KESTROVA_LINUX_BUILD_DIR}/CMakeCache.txt")
  message(STATUS "Windows end-to-end test: not registered (no Linux build tree at \"${KESTROVA_LINUX_BUILD_DIR}\")")
  return()
endif()

# kestrova.exe has the sandbox's ports compiled in, the test program those of its own tree.
include(${PROJECT_SOURCE_DIR}/tools/sandbox/ports.cmake)
foreach(_port PLATFORM PUSH ADMIN BROKER DASHBOARD CUPS RAW_PRINTER)
  file(STRINGS "${KESTROVA_LINUX_BUILD_DIR}/CMakeCache.txt" _line REGEX "^KESTROVA_SANDBOX_${_port}_PORT:")
  string(REGEX REPLACE "^[^=]*=" "" _linux_port "${_line}")
  if(NOT _linux_port STREQUAL KESTROVA_SANDBOX_${_port}_PORT)
    message(WARNING "Windows end-to-end test: not registered; KESTROVA_SANDBOX_${_port}_PORT is "
                    "${KESTROVA_SANDBOX_${_port}_PORT} here but \"${_linux_port}\" in ${KESTROVA_LINUX_BUILD_DIR}")
    return()
  endif()
endforeach()

add_test(NAME sandbox_wine_e2e_test COMMAND "${KESTROVA_LINUX_BUILD_DIR}/tests/sandbox/sandbox_wine_e2e_test")
set_tests_properties(sandbox_wine_e2e_test PROPERTIES
  LABELS e2e
  TIMEOUT 900
  RUN_SERIAL TRUE
  ENVIRONMENT "KESTROVA_WINE_RUN=${KESTROVA_WINE_RUN};KESTROVA_WINE_PREFIX=${KESTROVA_WINE_PREFIX};KESTROVA_WINDOWS_APP=$<TARGET_FILE:kestrova>;KESTROVA_WINDOWS_PRINT_RUNTIME=${KESTROVA_PRINT_RUNTIME_DIR};KESTROVA_WINDOWS_IMPORT_ROOT_CA=$<TARGET_FILE:kestrova_import_root_ca>;KESTROVA_WINDOWS_DEMO_PRINTERS=$<TARGET_FILE:kestrova-demo-printers>")
