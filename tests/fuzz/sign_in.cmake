# The saved sign-in's file content and web message decoding.
kestrova_add_fuzzer(fuzz_sign_in ${CMAKE_CURRENT_LIST_DIR}/sign_in_fuzz.cpp kestrova_webview_core)
