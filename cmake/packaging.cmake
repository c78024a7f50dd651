# Install rules and packages. `cmake --install` puts the program in bin/ (on Windows it is built
# against a static Qt with the runtime linked in, so it stands alone), and host/CMakeLists.txt
# adds the crash handler's library, header and CMake package, and the sample host beside the
# program. CPack makes a .tar.gz and a .deb on Linux and a .zip on Windows (cpack in the build
# tree).
include(GNUInstallDirs)

if(TARGET crashreporter)
  install(TARGETS crashreporter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(CPACK_PACKAGE_NAME crashreporter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(NOT DEFINED CPACK_PACKAGE_VENDOR)
  set(CPACK_PACKAGE_VENDOR "Vistrel")
endif()
if(NOT DEFINED CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "${CPACK_PACKAGE_VENDOR} <${CONTACT_EMAIL_ADDRESS}>")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Crash-report dialog: shows a crashed application's dump and uploads it with the user's comments")
set(CPACK_PACKAGE_DESCRIPTION
  "A crashed application starts crashreporter with its product data and the folder and name of \
the dump it wrote. The dialog explains what happened, shows the report file, takes the user's \
e-mail address and a description, uploads them with the dump to the vendor's report server and \
shows the server's answer; the dump is deleted when the dialog closes. With it comes the crash \
handler a host links in to write the dump and start the dialog (library, header, CMake package), \
and a sample host that crashes on purpose.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The Qt, libcurl and C++ runtime packages, read off the program's own library needs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(REPORT_SERVER_SCHEME STREQUAL "https")
    # libcurl only recommends it, but without the system's certificate authorities no https
    # upload can succeed.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
  endif()
else()
  set(CPACK_GENERATOR TGZ)
endif()

include(CPack)
