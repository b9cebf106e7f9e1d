# Install rules: `cmake --install build --prefix <dir>` (or `make install
# PREFIX=<dir>`) puts the shared library with its soname in lib/, the exported
# header in include/, the programs and the message libraries in bin/ (the
# engine finds its message library beside the program or along $ZEPA and
# $PATH), a pkg-config file (zepa.pc) and a CMake package (find_package(zepa),
# target zepa::q7zepa32).
install(TARGETS q7zepa32 EXPORT zepaTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/engine/q7zepa32.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The system's programs, those that exist in this build.
foreach(program q7servnt Replica zpChk zpPack Rerun zpCopy q7da q7way Q7VIEW Q7HEX q7msg Q7COPY Q7FORM keytest)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set_property(TARGET ${program} APPEND PROPERTY INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
endforeach()
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ZPMSG.MLE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ZPMSG.MLR
        DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT zepaTargets NAMESPACE zepa:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zepa)
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/zepaConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/zepaConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zepa)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zepaConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zepaConfig.cmake ${CMAKE_BINARY_DIR}/zepaConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zepa)

configure_file(${CMAKE_SOURCE_DIR}/cmake/zepa.pc.in ${CMAKE_BINARY_DIR}/zepa.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zepa.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The installed copy, tried from a scratch prefix: a C program built against
# it with pkg-config and with the CMake package. A sanitized build's library
# needs the sanitizer runtime in its users, so the check runs on plain builds.
if(NOT ZEPA_SANITIZE)
  add_test(NAME Install.ClientBuildsAgainstTheInstalledCopy
           COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_C_COMPILER})
endif()
