# Main-window tests share the fixture (temporary home, generated library, real
# controller, engine from the entry, Main shown under X) and write their
# screenshots to build/screenshots.
set(kolvex_screenshot_dir "${CMAKE_BINARY_DIR}/screenshots")
find_package(Qt6 REQUIRED COMPONENTS QuickTest)
file(GLOB qml_window_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/tst_*.cpp")
foreach(src IN LISTS qml_window_tests)
  get_filename_component(name ${src} NAME_WE)
  if(name STREQUAL "tst_qmlcomponents")
    continue()
  endif()
  # Each test shows its windows on an X server of its own (PrivateXServer):
  # input focus, stacking and key grabs are server-wide, and tests sharing one
  # display took activation from each other.
  target_sources(${name} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/MainWindowFixture.h ${CMAKE_CURRENT_LIST_DIR}/MainWindowFixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../app/PrivateXServer.cpp)
  # The announcements feed comes from the local HTTPS test server, its
  # documents from the announcements tests' support folder.
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/../app ${CMAKE_CURRENT_LIST_DIR}/../announcements/support)
  # QuickTest: waiting for the window's pending layout pass; XCB: the
  # server's stacking order, for comparing a window with the screen.
  target_link_libraries(${name} PRIVATE kolvex_app Qt6::QuickTest kolvex_online_testsupport
    PkgConfig::XCB)
  target_compile_definitions(${name} PRIVATE
    KOLVEX_SCREENSHOT_DIR="${kolvex_screenshot_dir}")
endforeach()

# Self-contained components are tested with Qt Quick Test against the module.
target_link_libraries(tst_qmlcomponents PRIVATE kolvex_app Qt6::QuickTest)
target_compile_definitions(tst_qmlcomponents PRIVATE
  QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}/components")

# The online views are driven through a stand-in controller in a window of
# their own (support/), beside the main window on the real controller.
target_sources(tst_onlineworkspace PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/support/OnlineControllerStandIn.h
  ${CMAKE_CURRENT_LIST_DIR}/support/OnlineControllerStandIn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/OnlineWorkspaceWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/support/OnlineWorkspaceWindow.cpp)
target_include_directories(tst_onlineworkspace PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)

# No main-window test reaches the internet: the controller's online services
# go to a closed local port.
foreach(src IN LISTS qml_window_tests)
  get_filename_component(name ${src} NAME_WE)
  target_sources(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../app/OfflineOnlineServices.cpp)
endforeach()

# Dates show as the script engine converts them, in the process's time zone.
set_tests_properties(tst_announcementviews PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=UTC")

# The settings dialog's shortcut field against the X11 hotkey backend: a
# second X client holds conflicting grabs and types through XTest.
target_sources(tst_settingsshortcut PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../app/X11TestClient.cpp)
target_link_libraries(tst_settingsshortcut PRIVATE PkgConfig::XCB PkgConfig::XCB_XTEST)

# The tests that drive the settings dialog share its driver.
foreach(name tst_settingsdialog tst_settingsshortcut tst_settingsshortcutoffscreen tst_hdrichooser
    tst_onlineviews)
  target_sources(${name} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/SettingsDialogDriver.h ${CMAKE_CURRENT_LIST_DIR}/SettingsDialogDriver.cpp)
endforeach()

# Every window test runs a second time under Qt's basic render loop (Qt's own
# choice where a GL driver cannot render on a thread, and QSG_RENDER_LOOP=basic):
# it draws all windows with one context, where the threaded loop gives each its
# own, and a window can look right to grabWindow() and never reach the screen.
foreach(src IN LISTS qml_window_tests)
  get_filename_component(name ${src} NAME_WE)
  if(name STREQUAL "tst_qmlcomponents" OR name MATCHES "offscreen$")
    continue()
  endif()
  add_test(NAME ${name}_basicloop COMMAND ${name})
  get_test_property(${name} ENVIRONMENT environment)
  set_tests_properties(${name}_basicloop PROPERTIES
    ENVIRONMENT "${environment};QSG_RENDER_LOOP=basic" TIMEOUT 600)
endforeach()
