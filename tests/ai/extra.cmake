# The tag-vector file writer (support/README.md). Every AI test links it;
# tests elsewhere may link kolvex_ai_testsupport too and include
# "TagVectorFileWriter.h".
add_library(kolvex_ai_testsupport STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/TagVectorFileWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/TagVectorFileWriter.h)
target_include_directories(kolvex_ai_testsupport PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(kolvex_ai_testsupport PUBLIC kolvex_ai Qt6::Core)

file(GLOB ai_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/tst_*.cpp")
foreach(src IN LISTS ai_tests)
  get_filename_component(name ${src} NAME_WE)
  target_link_libraries(${name} PRIVATE kolvex_ai_testsupport)
endforeach()
