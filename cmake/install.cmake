# Install rules for workstation use. `cmake --install <build dir> --prefix <dir>` puts into <dir>:
#   lib/libkiv_file_agent.so      the library (SONAME libkiv_file_agent.so, as on a device)
#   lib/libhost_*.so              the host platform layer it runs on
#   bin/kivsyshald                the reference service as a process of its own
#   include/kiv_file_agent.h      the public header
#   include/kiv_file_agent_test.h the exported test functions, for testers (C++)
#   bin/getprop, bin/setprop      the host's property tools
#   bin/kivfagent                 the command-line client
#   lib/cmake/kiv_file_agent/     find_package(kiv_file_agent): kiv_file_agent::kiv_file_agent
#   lib/pkgconfig/kiv_file_agent.pc
# The package version lives in the package files only: the shared object keeps the unversioned
# name that device clients load.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KIV_PACKAGE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kiv_file_agent)
set(KIV_PACKAGE_BINARY_DIR ${PROJECT_BINARY_DIR}/package)

# The host platform layer stands in for the device's own libraries; installed beside the
# library, each of them finds the others through $ORIGIN.
set(KIV_HOST_RUNTIME_LIBRARIES host_runtime host_log host_cutils host_utils host_hidlbase host_kivsyshal)
set_target_properties(kiv_file_agent ${KIV_HOST_RUNTIME_LIBRARIES} PROPERTIES
    INSTALL_RPATH "$ORIGIN")

# The host libraries go into the export set too: the library links them, so consumers' linkers
# must be able to find them. Their headers are not installed (clients see only
# kiv_file_agent.h), so their include directories apply to this build tree alone.
foreach(host_library IN LISTS KIV_HOST_RUNTIME_LIBRARIES)
    get_target_property(host_includes ${host_library} INTERFACE_INCLUDE_DIRECTORIES)
    if(host_includes AND NOT host_includes MATCHES "\\$<")
        set_target_properties(${host_library} PROPERTIES
            INTERFACE_INCLUDE_DIRECTORIES "$<BUILD_INTERFACE:${host_includes}>")
    endif()
endforeach()

install(TARGETS kiv_file_agent EXPORT kiv_file_agentTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ${KIV_HOST_RUNTIME_LIBRARIES} EXPORT kiv_file_agentTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The service daemon, so that an installed client can be run against a real service.
set_target_properties(kivsyshald PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS kivsyshald RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set_target_properties(getprop setprop kivfagent PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS getprop setprop kivfagent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kiv_file_agent.h
    ${PROJECT_SOURCE_DIR}/include/kiv_file_agent_test.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# CMake package.
install(EXPORT kiv_file_agentTargets
    NAMESPACE kiv_file_agent::
    DESTINATION ${KIV_PACKAGE_CMAKE_DIR})
file(WRITE ${KIV_PACKAGE_BINARY_DIR}/kiv_file_agentConfig.cmake.in [=[
@PACKAGE_INIT@

include("${CMAKE_CURRENT_LIST_DIR}/kiv_file_agentTargets.cmake")
check_required_components(kiv_file_agent)
]=])
configure_package_config_file(
    ${KIV_PACKAGE_BINARY_DIR}/kiv_file_agentConfig.cmake.in
    ${KIV_PACKAGE_BINARY_DIR}/kiv_file_agentConfig.cmake
    INSTALL_DESTINATION ${KIV_PACKAGE_CMAKE_DIR})
write_basic_package_version_file(
    ${KIV_PACKAGE_BINARY_DIR}/kiv_file_agentConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${KIV_PACKAGE_BINARY_DIR}/kiv_file_agentConfig.cmake
    ${KIV_PACKAGE_BINARY_DIR}/kiv_file_agentConfigVersion.cmake
    DESTINATION ${KIV_PACKAGE_CMAKE_DIR})

# pkg-config. The prefix is found from the .pc file's own place, so the file stays right for
# whatever --prefix the install is given.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    message(FATAL_ERROR "kiv_file_agent.pc needs CMAKE_INSTALL_LIBDIR and "
        "CMAKE_INSTALL_INCLUDEDIR relative to the install prefix")
endif()
file(RELATIVE_PATH KIV_PC_PREFIX_FROM_PCFILEDIR
    /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KIV_PC_PREFIX_FROM_PCFILEDIR "${KIV_PC_PREFIX_FROM_PCFILEDIR}")
file(CONFIGURE OUTPUT ${KIV_PACKAGE_BINARY_DIR}/kiv_file_agent.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/@KIV_PC_PREFIX_FROM_PCFILEDIR@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: kiv_file_agent
Description: Client library of the IKivsyshal file transfer service
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lkiv_file_agent
Cflags: -I${includedir}
]=])
install(FILES ${KIV_PACKAGE_BINARY_DIR}/kiv_file_agent.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
