# Mesh imports run in the kolvex-meshimport worker: every test that may import
# a mesh needs it built first.
foreach(src IN LISTS test_sources)
  get_filename_component(name ${src} NAME_WE)
  add_dependencies(${name} kolvex-meshimport)
endforeach()

# The viewport tests need the Qt Quick item target.
foreach(viewport_test tst_previewviewport tst_previewviewportdrawing tst_previewenvironmentstore)
  if(TARGET ${viewport_test})
    target_link_libraries(${viewport_test} PRIVATE kolvex_previewviewport)
  endif()
endforeach()

# The drawing test shows its windows on an X server of its own, so it never
# takes the input focus from a window test running beside it.
if(TARGET tst_previewviewportdrawing)
  target_sources(tst_previewviewportdrawing PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../app/PrivateXServer.cpp)
  target_include_directories(tst_previewviewportdrawing PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../app)
  target_link_libraries(tst_previewviewportdrawing PRIVATE PkgConfig::XCB)
endif()
