# Installing: the program, the plot command, the toolkit with its headers,
# a CMake package, a pkg-config file, the man pages; and a Debian package.
include(CMakePackageConfigHelpers)

set(TALVOREN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/talvoren)

# A shared toolkit is found beside the program wherever the prefix lies.
if(BUILD_SHARED_LIBS)
  set_target_properties(talvoren PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
install(TARGETS talvoren RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TALVOREN_SWEEP)
  if(BUILD_SHARED_LIBS)
    set_target_properties(talvoren-sweep PROPERTIES
      INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS talvoren-sweep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(PROGRAMS ${PROJECT_BINARY_DIR}/tools/installed/talvoren-fleet
    DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/talvoren-sweep.1 man/talvoren-fleet.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(DIRECTORY examples/slurm DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()
install(TARGETS timing EXPORT talvorenTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/talvoren)
install(EXPORT talvorenTargets NAMESPACE talvoren::
  DESTINATION ${TALVOREN_CMAKE_DIR})

configure_package_config_file(cmake/talvorenConfig.cmake.in
  ${PROJECT_BINARY_DIR}/talvorenConfig.cmake
  INSTALL_DESTINATION ${TALVOREN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/talvorenConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/talvorenConfig.cmake
  ${PROJECT_BINARY_DIR}/talvorenConfigVersion.cmake
  DESTINATION ${TALVOREN_CMAKE_DIR})

# Relative to its own directory, so the file is right under any --prefix.
file(RELATIVE_PATH TALVOREN_PC_TO_PREFIX
  /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" TALVOREN_PC_TO_PREFIX "${TALVOREN_PC_TO_PREFIX}")
configure_file(cmake/talvoren-timing.pc.in
  ${PROJECT_BINARY_DIR}/talvoren-timing.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/talvoren-timing.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(PROGRAMS ${PROJECT_BINARY_DIR}/tools/installed/talvoren-plot
  DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY tools/talvoren_plot
  DESTINATION ${CMAKE_INSTALL_DATADIR}/talvoren
  FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(FILES man/talvoren.1 man/talvoren-plot.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME talvoren)
set(CPACK_PACKAGE_VENDOR "talvoren developers")
set(CPACK_PACKAGE_CONTACT "talvoren developers <talvoren@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "memory read throughput by working-set size and stride")
set(CPACK_PACKAGE_DESCRIPTION
  "talvoren times strided reads of working sets from 128 MiB down to 16 KiB
and prints the throughput as a table; talvoren-sweep measures any sizes,
strides and thread counts as a table, CSV or JSON; talvoren-fleet runs the
sweep across a cluster through Slurm; talvoren-plot draws the results as a
throughput surface and reports the slow machine of a fleet. Includes a
small cycle-counter timing library.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries' own runtime packages (libhwloc15) come from shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-matplotlib, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "slurm-client")
include(CPack)
