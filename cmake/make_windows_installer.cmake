# Makes the per-user installer (cmake/windows_installer.cmake runs this as its target's
# command): installs the build into a fresh staging folder, checks that the folder holds what
# the program needs, and packs it with makensis. Only a production build may be packed: a
# sandbox build trusts the sandbox's CA and talks to loopback stand-ins. The Wine test of the
# installer packs a sandbox build with KESTROVA_INSTALLER_TEST_SANDBOX=1 in the environment.
foreach(_v BINARY_DIR STAGE_DIR SCRIPT OUT_FILE DEPLOYMENT VERSION ICON RUN_VALUE DATA_FOLDER WINDOW_CLASS)
  if(NOT DEFINED ${_v} OR "${${_v}}" STREQUAL "")
    message(FATAL_ERROR "make_windows_installer.cmake needs -D${_v}=...")
  endif()
endforeach()

if(NOT DEPLOYMENT STREQUAL "production")
  if(NOT "$ENV{KESTROVA_INSTALLER_TEST_SANDBOX}" STREQUAL "1")
    message(FATAL_ERROR
      "The installer is made from a production build only; ${BINARY_DIR} is configured with "
      "KESTROVA_DEPLOYMENT=${DEPLOYMENT}. Configure a build directory with "
      "-DKESTROVA_DEPLOYMENT=production and the production endpoints (README, Deployment). "
      "(The installer's own test sets KESTROVA_INSTALLER_TEST_SANDBOX=1 to pack a sandbox build.)")
  endif()
  message(STATUS "Packing the ${DEPLOYMENT} deployment for testing (KESTROVA_INSTALLER_TEST_SANDBOX=1)")
endif()

if(NOT MAKENSIS)
  message(FATAL_ERROR "makensis was not found; install the Debian package nsis (scripts/bootstrap)")
endif()

file(REMOVE_RECURSE "${STAGE_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BINARY_DIR}" --prefix "${STAGE_DIR}" --strip
  OUTPUT_QUIET
  RESULT_VARIABLE _installed)
if(NOT _installed EQUAL 0)
  message(FATAL_ERROR "Installing ${BINARY_DIR} into ${STAGE_DIR} failed")
endif()

string(REPLACE "," ";" RUNTIME_FILES "${RUNTIME_FILES}")
set(_needed kestrova.exe)
foreach(_file IN LISTS RUNTIME_FILES)
  list(APPEND _needed "print-runtime/${_file}")
endforeach()
if(NOT RUNTIME_FILES MATCHES "\\.dll")
  message(FATAL_ERROR "The build has no MQTT runtime DLLs (KESTROVA_WINDOWS_MQTT_RUNTIME is OFF); "
                      "the installed program could not reach the push broker")
endif()
foreach(_file IN LISTS _needed)
  if(NOT EXISTS "${STAGE_DIR}/${_file}")
    message(FATAL_ERROR "The installed layout in ${STAGE_DIR} lacks ${_file}")
  endif()
endforeach()

execute_process(
  COMMAND "${MAKENSIS}" -V2 -NOCD
    "-DSTAGE_DIR=${STAGE_DIR}"
    "-DOUT_FILE=${OUT_FILE}"
    "-DVERSION=${VERSION}"
    "-DICON=${ICON}"
    "-DRUN_VALUE=${RUN_VALUE}"
    "-DDATA_FOLDER=${DATA_FOLDER}"
    "-DWINDOW_CLASS=${WINDOW_CLASS}"
    "${SCRIPT}"
  RESULT_VARIABLE _packed)
if(NOT _packed EQUAL 0)
  file(REMOVE "${OUT_FILE}")
  message(FATAL_ERROR "makensis failed (${_packed}) on ${SCRIPT}")
endif()
file(SIZE "${OUT_FILE}" _size)
message(STATUS "Installer: ${OUT_FILE} (${_size} bytes)")
