# "print-runtime" next to the kestrova executable holds "ca-certificates.crt", the CA bundle
# that the broker connection (and, in the sandbox, HTTPS) is verified against: the system
# bundle for production, the sandbox's own CA for the sandbox.
if(KESTROVA_DEPLOYMENT STREQUAL "sandbox")
  # The sandbox CA and its server certificate are made once per build tree; the sandbox
  # serves with them and the app trusts them.
  set(KESTROVA_SANDBOX_CA_DIR "${CMAKE_BINARY_DIR}/sandbox-ca")
  if(NOT EXISTS "${KESTROVA_SANDBOX_CA_DIR}/server.pem")
    file(MAKE_DIRECTORY "${KESTROVA_SANDBOX_CA_DIR}")
    find_program(OPENSSL_EXECUTABLE openssl REQUIRED)
    file(WRITE "${KESTROVA_SANDBOX_CA_DIR}/server.ext"
      "basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    execute_process(
      COMMAND ${OPENSSL_EXECUTABLE} req -x509 -newkey rsa:2048 -nodes -days 3650
              -subj "/CN=Kestrova Sandbox CA" -keyout ca.key -out ca.pem
              -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
      WORKING_DIRECTORY "${KESTROVA_SANDBOX_CA_DIR}" RESULT_VARIABLE _rc1 OUTPUT_QUIET ERROR_QUIET)
    execute_process(
      COMMAND ${OPENSSL_EXECUTABLE} req -newkey rsa:2048 -nodes -subj "/CN=localhost"
              -keyout server.key -out server.csr
      WORKING_DIRECTORY "${KESTROVA_SANDBOX_CA_DIR}" RESULT_VARIABLE _rc2 OUTPUT_QUIET ERROR_QUIET)
    execute_process(
      COMMAND ${OPENSSL_EXECUTABLE} x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial
              -days 3650 -extfile server.ext -out server.pem
      WORKING_DIRECTORY "${KESTROVA_SANDBOX_CA_DIR}" RESULT_VARIABLE _rc3 OUTPUT_QUIET ERROR_QUIET)
    if(NOT _rc1 EQUAL 0 OR NOT _rc2 EQUAL 0 OR NOT _rc3 EQUAL 0)
      file(REMOVE "${KESTROVA_SANDBOX_CA_DIR}/server.pem")
      message(FATAL_ERROR "Could not create the sandbox CA in ${KESTROVA_SANDBOX_CA_DIR}")
    endif()
  endif()
  set(_runtime_ca "${KESTROVA_SANDBOX_CA_DIR}/ca.pem")
else()
  set(_runtime_ca "${KESTROVA_RUNTIME_CA_SOURCE}")
endif()

# The runtime directory sits beside the shell's executable in the build tree too, so that the
# program runs from there as installed: src/app/qt for the Qt shell, src/app/win32 for
# kestrova.exe.
if(KESTROVA_EDITION STREQUAL "windows")
  set(KESTROVA_PRINT_RUNTIME_DIR "${CMAKE_BINARY_DIR}/src/app/win32/print-runtime")
else()
  set(KESTROVA_PRINT_RUNTIME_DIR "${CMAKE_BINARY_DIR}/src/app/qt/print-runtime")
endif()
add_custom_command(
  OUTPUT "${KESTROVA_PRINT_RUNTIME_DIR}/ca-certificates.crt"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${KESTROVA_PRINT_RUNTIME_DIR}"
  COMMAND ${CMAKE_COMMAND} -E copy "${_runtime_ca}" "${KESTROVA_PRINT_RUNTIME_DIR}/ca-certificates.crt"
  DEPENDS "${_runtime_ca}"
  VERBATIM)
add_custom_target(kestrova_print_runtime ALL DEPENDS "${KESTROVA_PRINT_RUNTIME_DIR}/ca-certificates.crt")
if(TARGET kestrova)
  add_dependencies(kestrova kestrova_print_runtime)
endif()
