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

# The drawing test shows its windows on the shared X display: it must not take
# the input focus from a main-window test running beside it.
if(TARGET tst_previewviewportdrawing)
  set_tests_properties(tst_previewviewportdrawing PROPERTIES RESOURCE_LOCK main_window_display)
endif()
