# `cmake --install build --prefix FOLDER` lays out the application bundle
# FOLDER/Tarnwick.app the way the program and its updater expect it:
#   Contents/Info.plist               bundle identifier and executable name
#   Contents/MacOS/                   the program and its GTK backend module
#   Contents/Resources/bin/           the scanner helper
# Everything is in the component "bundle". Included last, after every target
# exists.
set(TARNWICK_BUNDLE_DIR Tarnwick.app)
set(TARNWICK_BUNDLE_IDENTIFIER com.tarnwick.app)
set(TARNWICK_BUNDLE_EXECUTABLE tarnwick)

configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in ${PROJECT_BINARY_DIR}/Info.plist @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/Info.plist
  DESTINATION ${TARNWICK_BUNDLE_DIR}/Contents COMPONENT bundle)
install(TARGETS tarnwick
  RUNTIME DESTINATION ${TARNWICK_BUNDLE_DIR}/Contents/MacOS COMPONENT bundle)
if(TARGET tarnwick_gtk)
  install(TARGETS tarnwick_gtk
    LIBRARY DESTINATION ${TARNWICK_BUNDLE_DIR}/Contents/MacOS COMPONENT bundle)
endif()
if(TARGET tarnwick-scanner-mac)
  install(TARGETS tarnwick-scanner-mac
    RUNTIME DESTINATION ${TARNWICK_BUNDLE_DIR}/Contents/Resources/bin COMPONENT bundle)
endif()
