# Configures a production build once per case, each in a fresh directory, and checks that the
# configure stops naming exactly the variable at fault, or succeeds.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=... -DCXX_COMPILER=... -P this

cmake_minimum_required(VERSION 3.25)

set(_url_variables KESTROVA_PLATFORM_API_BASE KESTROVA_PUSH_API_BASE KESTROVA_ADMIN_START_URL)
set(_good_KESTROVA_PLATFORM_API_BASE "https://api.kestrova.example/api")
set(_good_KESTROVA_PUSH_API_BASE "https://push.kestrova.example")
set(_good_KESTROVA_ADMIN_START_URL "https://admin.kestrova.example/")

set(_failures 0)

# expect: "ok" or the variable the configure must stop on.
function(configure_case name variable value expect)
  set(_dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${_dir}")
  set(_arguments -S "${SOURCE_DIR}" -B "${_dir}" -G "${GENERATOR}"
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      -DKESTROVA_DEPLOYMENT=production
      -DKESTROVA_PUSH_APP_ID=kestrova
      -DKESTROVA_BROKER_DOMAIN_SUFFIX=.push.kestrova.example
      -DKESTROVA_BUILD_SHELL=OFF -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_SANDBOX=OFF
      -DKESTROVA_BUILD_BENCH=OFF)
  foreach(v IN LISTS _url_variables)
    if(v STREQUAL variable)
      list(APPEND _arguments "-D${v}=${value}")
    else()
      list(APPEND _arguments "-D${v}=${_good_${v}}")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} ${_arguments}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(_output "${_out}${_err}")
  file(REMOVE_RECURSE "${_dir}")

  set(_problem "")
  if(expect STREQUAL "ok")
    if(NOT _result EQUAL 0)
      set(_problem "the configure failed")
    endif()
  else()
    if(_result EQUAL 0)
      set(_problem "the configure succeeded")
    elseif(NOT _output MATCHES "CMake Error")
      set(_problem "no configure error")
    else()
      string(REGEX MATCH "CMake Error[^\n]*\n([^\n]*)" _error_line "${_output}")
      if(NOT CMAKE_MATCH_1 MATCHES "${expect}")
        set(_problem "the error does not name ${expect}")
      endif()
      foreach(v IN LISTS _url_variables)
        if(NOT v STREQUAL expect AND CMAKE_MATCH_1 MATCHES "${v}")
          set(_problem "the error names ${v} as well")
        endif()
      endforeach()
    endif()
  endif()
  if(_problem)
    message(SEND_ERROR "${name}: ${_problem}\n${_output}")
    math(EXPR _count "${_failures} + 1")
    set(_failures ${_count} PARENT_SCOPE)
  else()
    message(STATUS "${name}: as expected")
  endif()
endfunction()

# name | variable | value | expected
set(_cases
  "plain-http-platform|KESTROVA_PLATFORM_API_BASE|http://api.kestrova.example/api|KESTROVA_PLATFORM_API_BASE"
  "plain-http-push|KESTROVA_PUSH_API_BASE|http://push.kestrova.example|KESTROVA_PUSH_API_BASE"
  "plain-http-admin|KESTROVA_ADMIN_START_URL|http://admin.kestrova.example/|KESTROVA_ADMIN_START_URL"
  "upper-case-http|KESTROVA_PLATFORM_API_BASE|HTTP://api.kestrova.example/api|KESTROVA_PLATFORM_API_BASE"
  "no-scheme|KESTROVA_ADMIN_START_URL|admin.kestrova.example/|KESTROVA_ADMIN_START_URL"
  "no-host|KESTROVA_PUSH_API_BASE|https:///push|KESTROVA_PUSH_API_BASE"
  "missing|KESTROVA_PUSH_API_BASE||KESTROVA_PUSH_API_BASE"
  "sandbox-leftover|KESTROVA_ADMIN_START_URL|https://localhost:18445/admin/|KESTROVA_ADMIN_START_URL"
  "upper-case-https|KESTROVA_PLATFORM_API_BASE|HTTPS://api.kestrova.example/api|ok")
foreach(c IN LISTS _cases)
  string(REPLACE "|" ";" _fields "${c}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _variable)
  list(GET _fields 2 _value)
  list(GET _fields 3 _expect)
  configure_case("${_name}" "${_variable}" "${_value}" "${_expect}")
endforeach()

if(_failures GREATER 0)
  message(FATAL_ERROR "${_failures} production configure case(s) went wrong")
endif()
