# The Blender add-on's plain modules, tested on their own with Python's
# unittest (they need no Blender): the import port, the checks of the files a
# sent mesh refers to, and the naming rule. tst_blenderaddoninblender runs the
# add-on's checks inside Debian's Blender, headless, and traces what Blender's
# importers open (it skips without blender and strace);
# tst_blenderaddonsentmaps sends maps for materials Blender renames, and
# tst_blenderaddonstatementbytes a table of every control byte in the
# file-naming statements of an OBJ and an MTL.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME tst_blenderaddonserver
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/test_addon_server.py -v)
add_test(NAME tst_blenderaddonreferences
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/test_addon_references.py -v)
add_test(NAME tst_blenderaddonnames
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/test_addon_names.py -v)
add_test(NAME tst_blenderaddoninblender
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/test_addon_in_blender.py -v)
set_tests_properties(tst_blenderaddonserver tst_blenderaddonreferences tst_blenderaddonnames
  PROPERTIES
  ENVIRONMENT "KOLVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 120)
add_test(NAME tst_blenderaddonsentmaps
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/test_addon_sent_maps_in_blender.py -v)
add_test(NAME tst_blenderaddonstatementbytes
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/test_addon_statement_bytes_in_blender.py -v)
set_tests_properties(tst_blenderaddonsentmaps tst_blenderaddonstatementbytes PROPERTIES
  ENVIRONMENT "KOLVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 300)
set_tests_properties(tst_blenderaddoninblender PROPERTIES
  ENVIRONMENT "KOLVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 1200)
