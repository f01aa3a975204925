# Endpoints are fixed when the program is built. The sandbox profile points every one of
# them at the loopback stand-ins of tools/sandbox; production requires each to be given.
set(KESTROVA_DEPLOYMENT "sandbox" CACHE STRING "Deployment profile: sandbox or production")
set_property(CACHE KESTROVA_DEPLOYMENT PROPERTY STRINGS sandbox production)

set(_kestrova_deployment_vars
  KESTROVA_PLATFORM_API_BASE KESTROVA_PUSH_API_BASE KESTROVA_PUSH_APP_ID KESTROVA_ADMIN_START_URL
  KESTROVA_BROKER_DOMAIN_SUFFIX KESTROVA_BROKER_PORT KESTROVA_BROKER_HOST)

# Ports of the sandbox stand-ins; tools/sandbox listens on exactly these.
set(KESTROVA_SANDBOX_PLATFORM_PORT 18443 CACHE STRING "Sandbox ordering platform API port")
set(KESTROVA_SANDBOX_PUSH_PORT 18444 CACHE STRING "Sandbox push REST API port")
set(KESTROVA_SANDBOX_ADMIN_PORT 18445 CACHE STRING "Sandbox admin web application port")
set(KESTROVA_SANDBOX_BROKER_PORT 18883 CACHE STRING "Sandbox MQTT broker TLS port")
set(KESTROVA_SANDBOX_DASHBOARD_PORT 18080 CACHE STRING "Sandbox dashboard port")

if(KESTROVA_DEPLOYMENT STREQUAL "sandbox")
  set(_d_platform "https://localhost:${KESTROVA_SANDBOX_PLATFORM_PORT}/api")
  set(_d_push "https://localhost:${KESTROVA_SANDBOX_PUSH_PORT}")
  set(_d_appid "kestrova-sandbox")
  set(_d_admin "https://localhost:${KESTROVA_SANDBOX_ADMIN_PORT}/admin/")
  set(_d_suffix ".sandbox.invalid")
  set(_d_bport "${KESTROVA_SANDBOX_BROKER_PORT}")
  set(_d_bhost "localhost")
  # The sandbox's endpoints are its stand-ins on loopback; only their ports can be chosen
  # (KESTROVA_SANDBOX_*_PORT).
  set(KESTROVA_PLATFORM_API_BASE "${_d_platform}" CACHE STRING "Ordering platform REST API base URL" FORCE)
  set(KESTROVA_PUSH_API_BASE "${_d_push}" CACHE STRING "Push REST API base URL" FORCE)
  set(KESTROVA_PUSH_APP_ID "${_d_appid}" CACHE STRING "Push application id" FORCE)
  set(KESTROVA_ADMIN_START_URL "${_d_admin}" CACHE STRING "Admin web application start URL" FORCE)
  set(KESTROVA_BROKER_DOMAIN_SUFFIX "${_d_suffix}" CACHE STRING "Push broker domain suffix" FORCE)
  set(KESTROVA_BROKER_PORT "${_d_bport}" CACHE STRING "Push broker port" FORCE)
  set(KESTROVA_BROKER_HOST "${_d_bhost}" CACHE STRING "Push broker host override (empty: mqtt-<unix time><suffix>)" FORCE)
  # The sandbox's peers are signed by its own CA (made by print_runtime.cmake), never by one in
  # the system store.
  set(KESTROVA_HTTPS_USE_RUNTIME_CA ON CACHE BOOL "Verify HTTPS peers against print-runtime/ca-certificates.crt instead of the system store" FORCE)
  set(KESTROVA_RUNTIME_CA_SOURCE "" CACHE FILEPATH "CA bundle copied to print-runtime (empty: the sandbox CA, created at build time)" FORCE)
elseif(KESTROVA_DEPLOYMENT STREQUAL "production")
  set(_missing "")
  foreach(v IN ITEMS KESTROVA_PLATFORM_API_BASE KESTROVA_PUSH_API_BASE KESTROVA_PUSH_APP_ID
                     KESTROVA_ADMIN_START_URL KESTROVA_BROKER_DOMAIN_SUFFIX)
    if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
      list(APPEND _missing ${v})
    endif()
  endforeach()
  if(_missing)
    string(REPLACE ";" ", " _missing "${_missing}")
    message(FATAL_ERROR "The production deployment needs ${_missing}")
  endif()
  # Print API keys, device credentials and the saved sign-in travel to these addresses.
  foreach(v IN ITEMS KESTROVA_PLATFORM_API_BASE KESTROVA_PUSH_API_BASE KESTROVA_ADMIN_START_URL)
    string(TOLOWER "${${v}}" _address)
    if(NOT _address MATCHES "^https://[^/]")
      message(FATAL_ERROR "${v} must be an https:// address in the production deployment, not '${${v}}'")
    endif()
  endforeach()
  foreach(v IN ITEMS KESTROVA_PLATFORM_API_BASE KESTROVA_PUSH_API_BASE KESTROVA_ADMIN_START_URL)
    if("${${v}}" MATCHES "^https://localhost:")
      message(FATAL_ERROR "${v} still holds the sandbox value ${${v}}; give the production one")
    endif()
  endforeach()
  set(KESTROVA_BROKER_PORT "443" CACHE STRING "Push broker port")
  set(KESTROVA_BROKER_HOST "" CACHE STRING "Push broker host override (empty: mqtt-<unix time><suffix>)")
  # A production build always verifies HTTPS against the system store, also in a build
  # directory that was configured for the sandbox before.
  set(KESTROVA_HTTPS_USE_RUNTIME_CA OFF CACHE BOOL "Verify HTTPS peers against print-runtime/ca-certificates.crt instead of the system store" FORCE)
  set(KESTROVA_RUNTIME_CA_SOURCE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "CA bundle copied to print-runtime")
  if(KESTROVA_RUNTIME_CA_SOURCE STREQUAL "")
    set(KESTROVA_RUNTIME_CA_SOURCE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "CA bundle copied to print-runtime" FORCE)
  endif()
else()
  message(FATAL_ERROR "KESTROVA_DEPLOYMENT must be sandbox or production, not '${KESTROVA_DEPLOYMENT}'")
endif()

if(KESTROVA_HTTPS_USE_RUNTIME_CA)
  set(KESTROVA_HTTPS_USE_RUNTIME_CA_VALUE true)
else()
  set(KESTROVA_HTTPS_USE_RUNTIME_CA_VALUE false)
endif()

set(KESTROVA_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/src/service/deployment.h.in"
               "${KESTROVA_GENERATED_DIR}/service/deployment.h" @ONLY)
