# A private CUPS scheduler with RAW socket queues, started and stopped by the tests themselves.
add_library(kestrova_test_private_cups STATIC ${CMAKE_CURRENT_LIST_DIR}/private_cups.cpp)
target_include_directories(kestrova_test_private_cups PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestrova_test_private_cups PUBLIC kestrova_cups PRIVATE kestrova_warnings)
