# Install rules: libraries, public headers, the tool and the simulator, a CMake package and pkg-config files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KEP_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/KepOrviCB)
set(KEP_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KepOrviCB)

# In-tree users link the same names an installed package gives them.
add_library(KepOrviCB::KepKernel ALIAS KepKernel)
add_library(KepOrviCB::KepOrviCBDevice ALIAS KepOrviCBDevice)

install(TARGETS KepKernel KepOrviCBDevice
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
file(GLOB KEP_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${KEP_PUBLIC_HEADERS} DESTINATION ${KEP_INSTALL_INCLUDEDIR})

# Installed programs find the installed libraries beside them.
file(RELATIVE_PATH KEP_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
foreach(program orvicb orvicb-sim)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${KEP_BIN_TO_LIB}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# CMake package: find_package(KepOrviCB) gives KepOrviCB::KepOrviCBDevice and KepOrviCB::KepKernel.
set(KEP_KERNEL_LIBRARY_FILE ${CMAKE_SHARED_LIBRARY_PREFIX}KepKernel${CMAKE_SHARED_LIBRARY_SUFFIX})
set(KEP_DEVICE_LIBRARY_FILE ${CMAKE_SHARED_LIBRARY_PREFIX}KepOrviCBDevice${CMAKE_SHARED_LIBRARY_SUFFIX})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KepOrviCBConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KepOrviCBConfig.cmake
  INSTALL_DESTINATION ${KEP_INSTALL_CMAKEDIR}
  PATH_VARS KEP_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KepOrviCBConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KepOrviCBConfig.cmake ${PROJECT_BINARY_DIR}/KepOrviCBConfigVersion.cmake
  DESTINATION ${KEP_INSTALL_CMAKEDIR})

# pkg-config: paths relative to the .pc file, so an install moved with --prefix still resolves.
set(KEP_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KEP_PC_TO_PREFIX /${KEP_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" KEP_PC_TO_PREFIX "${KEP_PC_TO_PREFIX}")
foreach(pc kepkernel keporvicb)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${KEP_PKGCONFIG_DIR})
endforeach()
