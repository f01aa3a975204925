#A loopback port that completes connections and never answers(a hung server).
add_library(kestrova_test_hung_listener STATIC ${CMAKE_CURRENT_LIST_DIR} / hung_listener.cpp)
    target_include_directories(kestrova_test_hung_listener PUBLIC ${CMAKE_CURRENT_LIST_DIR})
        target_link_libraries(kestrova_test_hung_listener PRIVATE kestrova_warnings)
