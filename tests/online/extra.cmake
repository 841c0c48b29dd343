# The local HTTPS test transport (test certificates and FakeHttpsServer), the
# common initTestCase steps and whole-file helpers, the ZIP writer of the
# extraction tests, the pictures of the thumbnail tests and the fake Poly Haven
# answers.
# Every online test links it; tests elsewhere may link
# kolvex_online_testsupport too and include "FakeHttpsServer.h".
find_package(ZLIB REQUIRED)
add_library(kolvex_online_testsupport STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/FakeHttpsServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/FakeHttpsServer.h
  ${CMAKE_CURRENT_LIST_DIR}/support/OnlineTestEnvironment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/OnlineTestEnvironment.h
  ${CMAKE_CURRENT_LIST_DIR}/support/PolyHavenFixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/PolyHavenFixtures.h
  ${CMAKE_CURRENT_LIST_DIR}/support/TestCertificates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/TestCertificates.h
  ${CMAKE_CURRENT_LIST_DIR}/support/TestFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/TestFiles.h
  ${CMAKE_CURRENT_LIST_DIR}/support/TestPictures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/TestPictures.h
  ${CMAKE_CURRENT_LIST_DIR}/support/TestZipWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/TestZipWriter.h)
target_include_directories(kolvex_online_testsupport PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(kolvex_online_testsupport PUBLIC kolvex_online Qt6::Network Qt6::Test PRIVATE ZLIB::ZLIB PkgConfig::MINIZIP)

file(GLOB online_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/tst_*.cpp")
foreach(src IN LISTS online_tests)
  get_filename_component(name ${src} NAME_WE)
  target_link_libraries(${name} PRIVATE kolvex_online_testsupport)
endforeach()
