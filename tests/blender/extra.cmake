# The Blender add-on's import port, tested on its own with Python's unittest
# (the module needs no Blender).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME tst_blenderaddonserver
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/test_addon_server.py -v)
set_tests_properties(tst_blenderaddonserver PROPERTIES
  ENVIRONMENT "KOLVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 120)
