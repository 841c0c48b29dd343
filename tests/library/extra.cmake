# A helper process for the killed-scan test: it scans a database the test
# then kills it on.
add_executable(kolvex_scanworker ${CMAKE_CURRENT_LIST_DIR}/scanworker.cpp)
target_link_libraries(kolvex_scanworker PRIVATE kolvex_library)
add_dependencies(tst_scaninterrupt kolvex_scanworker)
target_compile_definitions(tst_scaninterrupt PRIVATE
  KOLVEX_SCAN_WORKER="$<TARGET_FILE:kolvex_scanworker>")
