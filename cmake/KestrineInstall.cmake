# Install rules: the library and the headless emulated PC it runs on, its public header, a CMake
# package exporting Kestrine::kestrine (and Kestrine::window when the window host is built) and
# a pkg-config file. Included from the top CMakeLists.txt when KESTRINE_INSTALL is on.
include(CMakePackageConfigHelpers)

set(KESTRINE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrine)

set_target_properties(kestrine PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/kestrine/include/kestrine.h)
install(TARGETS kestrine kestrine_platform EXPORT KestrineTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT KestrineTargets NAMESPACE Kestrine:: DESTINATION ${KESTRINE_CMAKE_DIR})

# The window host is an object file that programs link beside the library.
if(TARGET kestrine_window)
  install(TARGETS kestrine_window EXPORT KestrineWindowTargets
    OBJECTS DESTINATION ${CMAKE_INSTALL_LIBDIR}/kestrine)
  install(EXPORT KestrineWindowTargets NAMESPACE Kestrine:: DESTINATION ${KESTRINE_CMAKE_DIR})
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KestrineConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KestrineConfig.cmake
  INSTALL_DESTINATION ${KESTRINE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KestrineConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/KestrineConfig.cmake
  ${PROJECT_BINARY_DIR}/KestrineConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/KestrineFindSDL2.cmake
  DESTINATION ${KESTRINE_CMAKE_DIR})

# pkg-config: the prefix is found from the file's own place, so that the file stays right for
# `cmake --install --prefix` and for a moved tree.
file(RELATIVE_PATH KESTRINE_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KESTRINE_PC_TO_PREFIX "${KESTRINE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kestrine.pc.in ${PROJECT_BINARY_DIR}/kestrine.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kestrine.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
