# The application tests link the application library (controller, entry and
# the QML module).
file(GLOB app_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/tst_*.cpp")
foreach(src IN LISTS app_tests)
  get_filename_component(name ${src} NAME_WE)
  target_link_libraries(${name} PRIVATE kolvex_app)
  target_sources(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/OfflineOnlineServices.cpp)
endforeach()

# A program that runs the process entry with fixture views, started by the
# entry test in a child process.
add_executable(kolvex_entryfixture ${CMAKE_CURRENT_LIST_DIR}/entryfixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OfflineOnlineServices.cpp)
target_link_libraries(kolvex_entryfixture PRIVATE kolvex_app)
target_compile_definitions(kolvex_entryfixture PRIVATE
  KOLVEX_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
add_dependencies(tst_applicationentry kolvex_entryfixture)
target_sources(tst_applicationentry PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SilentShare.cpp)
target_compile_definitions(tst_applicationentry PRIVATE
  KOLVEX_ENTRY_FIXTURE="$<TARGET_FILE:kolvex_entryfixture>")

# The kept edits' process test runs the entry fixture, one case on an X
# server of its own that it ends.
add_dependencies(tst_kepteditsprocess kolvex_entryfixture)
target_sources(tst_kepteditsprocess PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PrivateXServer.cpp)
target_link_libraries(tst_kepteditsprocess PRIVATE PkgConfig::XCB)
target_compile_definitions(tst_kepteditsprocess PRIVATE
  KOLVEX_ENTRY_FIXTURE="$<TARGET_FILE:kolvex_entryfixture>")

# The online workspace's tests talk to the local HTTPS test server.
target_link_libraries(tst_controlleronline PRIVATE kolvex_online_testsupport)
target_link_libraries(tst_controlleronlinerouting PRIVATE kolvex_online_testsupport)

# The AI controller tests write their own tag-vector files.
target_link_libraries(tst_controllerai PRIVATE kolvex_ai_testsupport)
target_link_libraries(tst_controlleraibacklog PRIVATE kolvex_ai_testsupport)

# The global hotkey tests run on an X server of their own (PrivateXServer)
# and type through XTest (X11TestClient).
foreach(name tst_x11globalhotkey tst_controllerhotkey)
  target_sources(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PrivateXServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/X11TestClient.cpp)
  target_link_libraries(${name} PRIVATE PkgConfig::XCB PkgConfig::XCB_XTEST)
endforeach()

# The real-Blender send test runs Blender's window on an X server of its own.
target_sources(tst_blendersend PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PrivateXServer.cpp)
target_link_libraries(tst_blendersend PRIVATE PkgConfig::XCB)
set_tests_properties(tst_blendersend PROPERTIES TIMEOUT 900)
# A mesh sent to Blender is read and bound as the preview binds it.
add_dependencies(tst_blendersend kolvex-meshimport)
add_dependencies(tst_appcontrollerblender kolvex-meshimport)
add_dependencies(tst_blendermaterialbinding kolvex-meshimport)

# A program that runs the scan pipeline and kills itself at a chosen step,
# started by the interrupted-pipeline test in a child process.
add_executable(kolvex_pipelinefixture ${CMAKE_CURRENT_LIST_DIR}/pipelinefixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OfflineOnlineServices.cpp)
target_link_libraries(kolvex_pipelinefixture PRIVATE kolvex_app)
add_dependencies(tst_interruptedpipeline kolvex_pipelinefixture)
target_compile_definitions(tst_interruptedpipeline PRIVATE
  KOLVEX_PIPELINE_FIXTURE="$<TARGET_FILE:kolvex_pipelinefixture>")

# The install test installs this build into a temporary prefix and runs what it put there.
add_dependencies(tst_install kolvex kolvex-meshimport)
target_compile_definitions(tst_install PRIVATE
  KOLVEX_CMAKE_COMMAND="${CMAKE_COMMAND}" KOLVEX_BUILD_DIR="${CMAKE_BINARY_DIR}"
  KOLVEX_PREVIEW_DATA="${PROJECT_SOURCE_DIR}/tests/preview/data")

# The command-line test runs the program itself, with no display, on an X
# server of its own and on X servers that misbehave.
add_dependencies(tst_commandline kolvex kolvex-meshimport)
target_sources(tst_commandline PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PrivateXServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FakeXServer.cpp)
target_link_libraries(tst_commandline PRIVATE PkgConfig::XCB)
target_compile_definitions(tst_commandline PRIVATE KOLVEX_PROGRAM="$<TARGET_FILE:kolvex>")

# Library pictures are read from a share that never answers too.
target_sources(tst_librarypictures PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SilentShare.cpp)

# The window over a share that never answers: the real program on an X server
# of the test's own, typed and clicked through XTest.
add_dependencies(tst_silentsharewindow kolvex kolvex-meshimport)
target_sources(tst_silentsharewindow PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SilentShare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PrivateXServer.cpp ${CMAKE_CURRENT_LIST_DIR}/X11TestClient.cpp)
target_link_libraries(tst_silentsharewindow PRIVATE PkgConfig::XCB PkgConfig::XCB_XTEST)
target_compile_definitions(tst_silentsharewindow PRIVATE KOLVEX_PROGRAM="$<TARGET_FILE:kolvex>")

# A start with an over-long tag runs the entry fixture.
add_dependencies(tst_longtagstart kolvex_entryfixture)
target_compile_definitions(tst_longtagstart PRIVATE
  KOLVEX_ENTRY_FIXTURE="$<TARGET_FILE:kolvex_entryfixture>")
