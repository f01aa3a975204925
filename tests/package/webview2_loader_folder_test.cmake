# The folder a WebView2Loader.dll is shipped from (cmake/webview2_loader.cmake): one child
# cmake per case, on folders made in WORK_DIR, checks that a folder of the tests is refused
# however it is reached, that a folder without the DLL is refused, and that others are taken.
#   cmake -DMODULE=<cmake/webview2_loader.cmake> -DWORK_DIR=... -P this

cmake_minimum_required(VERSION 3.25)

if(DEFINED ONE_FOLDER)  # one case, in the child
  include("${MODULE}")
  kestrova_webview2_loader("${ONE_FOLDER}" "${ONE_TESTS}" _loader)
  message(STATUS "loader: ${_loader}")
  return()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
set(_w "${WORK_DIR}")
foreach(_dir sdk empty build/tests/webview source/tests/webview/stand_in build/tests-sdk dll-is-a-folder)
  file(MAKE_DIRECTORY "${_w}/${_dir}")
endforeach()
foreach(_dir sdk build/tests build/tests/webview source/tests/webview/stand_in build/tests-sdk)
  file(WRITE "${_w}/${_dir}/WebView2Loader.dll" "MZ")
endforeach()
file(MAKE_DIRECTORY "${_w}/dll-is-a-folder/WebView2Loader.dll")
file(CREATE_LINK "${_w}/build/tests/webview" "${_w}/link-to-tests" SYMBOLIC)
set(_tests "${_w}/build/tests;${_w}/source/tests")

# case | folder given | expected: the DLL's path, or a phrase of the refusal
set(_cases
  "the SDK's folder|${_w}/sdk|${_w}/sdk/WebView2Loader.dll"
  "a folder beside the tests named like them|${_w}/build/tests-sdk|${_w}/build/tests-sdk/WebView2Loader.dll"
  "a folder without the DLL|${_w}/empty|holds no WebView2Loader.dll"
  "a folder where the DLL is a folder|${_w}/dll-is-a-folder|holds no WebView2Loader.dll"
  "the build's tests folder|${_w}/build/tests|is a folder of the tests"
  "a folder under the build's tests|${_w}/build/tests/webview|is a folder of the tests"
  "a folder under the source tests|${_w}/source/tests/webview/stand_in|is a folder of the tests"
  "a link to a tests folder|${_w}/link-to-tests|is a folder of the tests"
  "a path into the tests through ..|${_w}/sdk/../build/tests/webview|is a folder of the tests")

foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _folder)
  list(GET _fields 2 _expect)
  execute_process(
    COMMAND ${CMAKE_COMMAND} "-DMODULE=${MODULE}" "-DONE_FOLDER=${_folder}" "-DONE_TESTS=${_tests}"
            -P "${CMAKE_CURRENT_LIST_FILE}"
    RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(_output "${_out}${_err}")
  string(REGEX REPLACE "[ \n]+" " " _flat "${_output}")
  if(IS_ABSOLUTE "${_expect}")
    if(NOT _result EQUAL 0 OR NOT _output MATCHES "loader: ${_expect}\n")
      message(SEND_ERROR "${_name}: expected ${_expect} to be taken\n${_output}")
    endif()
  elseif(_result EQUAL 0 OR NOT _flat MATCHES "KESTROVA_WEBVIEW2_LOADER_DIR \\(.*\\) ${_expect}")
    message(SEND_ERROR "${_name}: expected the refusal \"${_expect}\"\n${_output}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
