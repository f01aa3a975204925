# Outside libraries of the Windows edition. The system's own interfaces (DPAPI, WinHTTP,
# Winsock, the spooler) need only import libraries that mingw-w64 ships; libmosquitto is
# loaded at run time from the runtime directory, so only its API header is needed here.

# The client library's header (Debian's libmosquitto-dev) declares the types the service
# uses; it is plain C and compiles for Windows. It is copied into the build tree on its own
# so that no other Linux header becomes visible to the cross compiler.
set(_mosquitto_header /usr/include/mosquitto.h)
if(NOT EXISTS ${_mosquitto_header})
  message(FATAL_ERROR "${_mosquitto_header} is missing; run scripts/bootstrap (libmosquitto-dev)")
endif()
set(KESTROVA_MOSQUITTO_API_DIR "${CMAKE_BINARY_DIR}/mosquitto-api")
configure_file(${_mosquitto_header} "${KESTROVA_MOSQUITTO_API_DIR}/mosquitto.h" COPYONLY)
add_library(kestrova_mosquitto_api INTERFACE)
target_include_directories(kestrova_mosquitto_api SYSTEM INTERFACE "${KESTROVA_MOSQUITTO_API_DIR}")

# GoogleTest built from Debian's sources with the cross compiler, once per build tree.
if(KESTROVA_BUILD_TESTS)
  set(_googletest_source /usr/src/googletest)
  if(NOT EXISTS ${_googletest_source}/CMakeLists.txt)
    message(FATAL_ERROR "${_googletest_source} is missing; run scripts/bootstrap (googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${_googletest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(_library gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_library})
      add_library(GTest::${_library} ALIAS ${_library})
    endif()
  endforeach()
endif()
