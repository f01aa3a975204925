# The WebView2Loader.dll that the Windows edition ships beside kestrova.exe comes only from the
# folder KESTROVA_WEBVIEW2_LOADER_DIR names. The suites build a stand-in of that DLL in their
# own folders; a folder of the tests (of the sources or of the build, also when reached through
# a link or "..") is refused, so that the stand-in can never reach a user.
#
#   kestrova_webview2_loader(<folder> "<test folder>;..." <out>)
# sets <out> to the DLL's path, or stops the configure naming the fault.
function(kestrova_webview2_loader folder test_folders out)
  file(REAL_PATH "${folder}" _folder)
  foreach(_tests IN LISTS test_folders)
    file(REAL_PATH "${_tests}" _tests)
    cmake_path(IS_PREFIX _tests "${_folder}" NORMALIZE _in_tests)
    if(_in_tests)
      message(FATAL_ERROR "KESTROVA_WEBVIEW2_LOADER_DIR (${folder}) is a folder of the tests; "
                          "name the folder of the WebView2Loader.dll from the WebView2 SDK")
    endif()
  endforeach()
  if(NOT EXISTS "${_folder}/WebView2Loader.dll" OR IS_DIRECTORY "${_folder}/WebView2Loader.dll")
    message(FATAL_ERROR "KESTROVA_WEBVIEW2_LOADER_DIR (${folder}) holds no WebView2Loader.dll")
  endif()
  set(${out} "${_folder}/WebView2Loader.dll" PARENT_SCOPE)
endfunction()
