# The viewport tests need the Qt Quick item target.
foreach(viewport_test tst_previewviewport tst_previewviewportdrawing)
  if(TARGET ${viewport_test})
    target_link_libraries(${viewport_test} PRIVATE kolvex_previewviewport)
  endif()
endforeach()
