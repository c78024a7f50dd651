# The Qt that the dialog, the program and their tests are built against. Every directory that
# uses Qt calls find_qt(COMPONENT...) and links the versionless Qt:: targets, so the same lists
# build against Qt 5.15 and Qt 6.
set(CRASHREPORTER_QT_MAJOR 5 CACHE STRING "Major version of Qt to build against: 5 (5.15) or 6")
set_property(CACHE CRASHREPORTER_QT_MAJOR PROPERTY STRINGS 5 6)
if(CRASHREPORTER_QT_MAJOR STREQUAL "5")
  set(CRASHREPORTER_QT_MINIMUM 5.15)
elseif(CRASHREPORTER_QT_MAJOR STREQUAL "6")
  set(CRASHREPORTER_QT_MINIMUM 6.2)
else()
  message(FATAL_ERROR "CRASHREPORTER_QT_MAJOR is 5 or 6, not '${CRASHREPORTER_QT_MAJOR}'")
endif()

# A macro, not a function: automoc and autorcc read the Qt version variables that find_package
# sets in the calling directory.
macro(find_qt)
  find_package(Qt${CRASHREPORTER_QT_MAJOR} ${CRASHREPORTER_QT_MINIMUM} REQUIRED COMPONENTS ${ARGN})
endmacro()
