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

# The service SDK: what an IKivsyshal service built on the host needs (the host platform headers
# and the HAL package's, under include/kivsyshal_host/ so that they shadow nothing of the
# system's; their libraries are those above), lshal, and the conformance suite with the script
# that runs it against a service daemon.
#   include/kivsyshal_host/       <hidl/...>, <utils/...>, <log/log.h>, <vendor/ruv/...>, ...
#   bin/lshal                     the served interfaces and instances
#   bin/VtsHalKivsyshalV1_2TargetTest, bin/run_suite.sh
#   lib/cmake/kivsyshal_host/     find_package(kivsyshal_host): kivsyshal_host::kivsyshal_host
#   lib/pkgconfig/kivsyshal_host.pc
set(KIV_SDK_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/kivsyshal_host)
set(KIV_SDK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kivsyshal_host)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/include/ ${PROJECT_SOURCE_DIR}/host/kivsyshal/include/
    DESTINATION ${KIV_SDK_INCLUDE_DIR}
    FILES_MATCHING PATTERN "*.h")
set_target_properties(lshal PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS lshal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET VtsHalKivsyshalV1_2TargetTest)  # built with the tests
    set_target_properties(VtsHalKivsyshalV1_2TargetTest PROPERTIES
        INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS VtsHalKivsyshalV1_2TargetTest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(PROGRAMS ${PROJECT_SOURCE_DIR}/vts/host/run_suite.sh
        DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The package builds on the host libraries' imported targets of kiv_file_agent's export set.
file(RELATIVE_PATH KIV_SDK_TO_AGENT_PACKAGE
    /prefix/${KIV_SDK_CMAKE_DIR} /prefix/${KIV_PACKAGE_CMAKE_DIR})
# Left for configure_package_config_file to fill in.
set(PACKAGE_INIT "@PACKAGE_INIT@")
set(PACKAGE_KIV_SDK_INCLUDE_DIR "@PACKAGE_KIV_SDK_INCLUDE_DIR@")
file(CONFIGURE OUTPUT ${KIV_PACKAGE_BINARY_DIR}/kivsyshal_hostConfig.cmake.in @ONLY CONTENT [=[
@PACKAGE_INIT@

include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/@KIV_SDK_TO_AGENT_PACKAGE@/kiv_file_agentTargets.cmake")
if(NOT TARGET kivsyshal_host::kivsyshal_host)
    add_library(kivsyshal_host::kivsyshal_host INTERFACE IMPORTED)
    set_target_properties(kivsyshal_host::kivsyshal_host PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "@PACKAGE_KIV_SDK_INCLUDE_DIR@"
        INTERFACE_LINK_LIBRARIES
        "kiv_file_agent::host_kivsyshal;kiv_file_agent::host_hidlbase;kiv_file_agent::host_utils;kiv_file_agent::host_log;Threads::Threads")
endif()
check_required_components(kivsyshal_host)
]=])
configure_package_config_file(
    ${KIV_PACKAGE_BINARY_DIR}/kivsyshal_hostConfig.cmake.in
    ${KIV_PACKAGE_BINARY_DIR}/kivsyshal_hostConfig.cmake
    INSTALL_DESTINATION ${KIV_SDK_CMAKE_DIR}
    PATH_VARS KIV_SDK_INCLUDE_DIR)
write_basic_package_version_file(
    ${KIV_PACKAGE_BINARY_DIR}/kivsyshal_hostConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
unset(PACKAGE_INIT)
unset(PACKAGE_KIV_SDK_INCLUDE_DIR)
install(FILES
    ${KIV_PACKAGE_BINARY_DIR}/kivsyshal_hostConfig.cmake
    ${KIV_PACKAGE_BINARY_DIR}/kivsyshal_hostConfigVersion.cmake
    DESTINATION ${KIV_SDK_CMAKE_DIR})

file(CONFIGURE OUTPUT ${KIV_PACKAGE_BINARY_DIR}/kivsyshal_host.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/@KIV_PC_PREFIX_FROM_PCFILEDIR@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@/kivsyshal_host

Name: kivsyshal_host
Description: Host platform and vendor.ruv.hardware.kivsyshal@1.0-1.2 for writing IKivsyshal services
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lhost_kivsyshal -lhost_hidlbase -lhost_utils -lhost_log -pthread
Cflags: -I${includedir} -pthread
]=])
install(FILES ${KIV_PACKAGE_BINARY_DIR}/kivsyshal_host.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
