# SPDX-License-Identifier: MIT
# Installation, in the GNU layout under the prefix (cmake --install build
# --prefix DIR): bin/scrnconv, both libraries and their headers, the manual
# pages, the palette, a CMake package (find_package(scrnconv CONFIG
# REQUIRED), then target_link_libraries(app PRIVATE scrnconv::scrnconv), or
# scrnconv::scrnconv_static) and scrnconv.pc for pkg-config.
include(CMakePackageConfigHelpers)

install(TARGETS scrnconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(scrnconv_installed_libraries)
foreach(library scrnconv_shared scrnconv_static)
  if(TARGET ${library})
    list(APPEND scrnconv_installed_libraries ${library})
  endif()
endforeach()
install(TARGETS ${scrnconv_installed_libraries} EXPORT scrnconvTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/scrnconv/scrnconv.h include/scrnconv/scrnconv.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/scrnconv)
# The manual pages name the version, which is written once, in the header.
foreach(section 1 3)
  configure_file(docs/scrnconv.${section} ${PROJECT_BINARY_DIR}/man/scrnconv.${section} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/scrnconv.${section} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
# The 16 colours in their order, for the editing recipes (scrnconv(1)).
install(FILES examples/palette.ppm DESTINATION ${CMAKE_INSTALL_DATADIR}/scrnconv)

set(scrnconv_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/scrnconv)
install(EXPORT scrnconvTargets NAMESPACE scrnconv:: DESTINATION ${scrnconv_cmake_dir})
configure_package_config_file(cmake/scrnconvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/scrnconvConfig.cmake INSTALL_DESTINATION ${scrnconv_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/scrnconvConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/scrnconvConfig.cmake ${PROJECT_BINARY_DIR}/scrnconvConfigVersion.cmake
  DESTINATION ${scrnconv_cmake_dir})

# pkg-config: the library needs nothing but the C library, shared or static.
# A program that uses the Windows DLL says so to the header.
if(WIN32 AND SCRNCONV_BUILD_SHARED)
  set(scrnconv_pc_cflags " -DSCRNCONV_SHARED")
else()
  set(scrnconv_pc_cflags "")
endif()
# The prefix is found from where the file lies, so that --prefix at install
# time is the one it names.
file(RELATIVE_PATH scrnconv_pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(cmake/scrnconv.pc.in ${PROJECT_BINARY_DIR}/scrnconv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/scrnconv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
