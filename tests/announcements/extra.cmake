# The service's tests fetch from the local HTTPS test server and share the
# feed documents of support/ with the main-window tests.
target_link_libraries(tst_announcementservice PRIVATE kolvex_online_testsupport)
target_include_directories(tst_announcementservice PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
