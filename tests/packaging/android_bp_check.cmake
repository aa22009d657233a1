# Checks that Android.bp builds libkiv_file_agent from the same sources as the workstation build
# and links it with the same version script, and that vts/Android.bp builds the conformance suite
# from the same sources as CMake does, as part of the vts suite. Run by CTest with cmake -P:
#
#   -DKIV_ANDROID_BP=<repo>/Android.bp
#   -DKIV_VTS_ANDROID_BP=<repo>/vts/Android.bp
#   -DKIV_BUILD_FACTS=<file written by file(GENERATE) in tests/packaging/CMakeLists.txt>
#   -DKIV_SELF_TEST=ON   also prove that the comparison fails when the builds drift apart
#
# Android.bp is read with a small Blueprint reader: comments are dropped, top-level modules are
# split out, and only the module's own top-level properties are looked at. Anything that would
# make srcs more than one literal list (defaults, arch or target blocks, exclude_srcs, globs,
# filegroups, list concatenation) is reported as an error rather than guessed at.
cmake_minimum_required(VERSION 3.25)

set(kiv_ident_end "(^|[^A-Za-z0-9_])")
set(kiv_space "[ \t\r\n]*")

# Splits the Blueprint text in variable text_var into its top-level modules. For module i in
# 0..<prefix>_COUNT-1 it sets <prefix>_<i>_TYPE (the module type; "=" for a map assigned to a
# variable), <prefix>_<i>_TOP (the module body with nested blocks emptied to "{}") and
# <prefix>_<i>_FULL (the whole body). Comments are removed from both; strings are kept.
# <prefix>_ERROR is set when the text does not end balanced.
function(kiv_bp_split_modules text_var prefix)
    set(text "${${text_var}}")
    string(LENGTH "${text}" length)
    set(state code)  # code, string, line_comment or block_comment
    set(escaped OFF)
    set(depth 0)
    set(count 0)
    set(outside "")
    set(top "")
    set(full "")
    set(i 0)
    while(i LESS length)
        string(SUBSTRING "${text}" ${i} 1 c)
        math(EXPR i "${i} + 1")
        set(emit "${c}")
        if(state STREQUAL "line_comment")
            if(NOT c STREQUAL "\n")
                continue()
            endif()
            set(state code)
        elseif(state STREQUAL "block_comment")
            if(c STREQUAL "*" AND i LESS length)
                string(SUBSTRING "${text}" ${i} 1 after)
                if(after STREQUAL "/")
                    math(EXPR i "${i} + 1")
                    set(state code)
                    set(emit " ")
                else()
                    continue()
                endif()
            else()
                continue()
            endif()
        elseif(state STREQUAL "string")
            if(escaped)
                set(escaped OFF)
            elseif(c STREQUAL "\\")
                set(escaped ON)
            elseif(c STREQUAL "\"")
                set(state code)
            endif()
        elseif(c STREQUAL "/" AND i LESS length)
            string(SUBSTRING "${text}" ${i} 1 after)
            if(after STREQUAL "/")
                set(state line_comment)
                math(EXPR i "${i} + 1")
                continue()
            elseif(after STREQUAL "*")
                set(state block_comment)
                math(EXPR i "${i} + 1")
                continue()
            endif()
        elseif(c STREQUAL "\"")
            set(state string)
        elseif(c STREQUAL "{")
            math(EXPR depth "${depth} + 1")
            if(depth EQUAL 1)
                if(outside MATCHES "=${kiv_space}$")
                    set(type "=")
                elseif(outside MATCHES "([A-Za-z_][A-Za-z0-9_]*)${kiv_space}$")
                    set(type "${CMAKE_MATCH_1}")
                else()
                    set(type "")
                endif()
                set(outside "")
                set(top "")
                set(full "")
                continue()
            elseif(depth EQUAL 2)
                string(APPEND top "{}")
            endif()
        elseif(c STREQUAL "}")
            math(EXPR depth "${depth} - 1")
            if(depth EQUAL 0)
                set(${prefix}_${count}_TYPE "${type}" PARENT_SCOPE)
                set(${prefix}_${count}_TOP "${top}" PARENT_SCOPE)
                set(${prefix}_${count}_FULL "${full}" PARENT_SCOPE)
                math(EXPR count "${count} + 1")
                continue()
            elseif(depth EQUAL 1)
                string(APPEND full "}")
                continue()
            elseif(depth LESS 0)
                break()
            endif()
        endif()

        if(depth EQUAL 0)
            string(APPEND outside "${emit}")
        else()
            string(APPEND full "${emit}")
            if(depth EQUAL 1)
                string(APPEND top "${emit}")
            endif()
        endif()
    endwhile()
    set(${prefix}_COUNT ${count} PARENT_SCOPE)
    if(NOT depth EQUAL 0 OR state STREQUAL "string" OR state STREQUAL "block_comment")
        set(${prefix}_ERROR "unbalanced braces, string or comment" PARENT_SCOPE)
    else()
        unset(${prefix}_ERROR PARENT_SCOPE)
    endif()
endfunction()

# The entries of the top-level list property `property` of a module's top-level text, as
# written ("" when the module does not set it).
function(kiv_bp_list_property top property out_var)
    set(entries "")
    if(top MATCHES "${kiv_ident_end}${property}${kiv_space}:${kiv_space}\\[([^]]*)\\]")
        string(REGEX MATCHALL "\"[^\"]*\"" quoted "${CMAKE_MATCH_2}")
        foreach(entry IN LISTS quoted)
            string(REGEX REPLACE "^\"(.*)\"$" "\\1" value "${entry}")
            list(APPEND entries "${value}")
        endforeach()
    endif()
    set(${out_var} "${entries}" PARENT_SCOPE)
endfunction()

# Reads the module of type `type` named `name` of the Blueprint text in bp_text_var: sets
# out_srcs to its srcs (paths as written) and out_map to its version_script ("" when unset).
# Problems go to out_error ("" when none). The arguments after out_error name the defaults
# modules the module may use: platform modules known to add no sources; any other is an error.
# The module's top-level text goes to <out_srcs>_TOP.
function(kiv_bp_module_facts bp_text_var type name out_srcs out_map out_error)
    set(${out_srcs} "" PARENT_SCOPE)
    set(${out_map} "" PARENT_SCOPE)
    kiv_bp_split_modules(${bp_text_var} bp)
    if(DEFINED bp_ERROR)
        set(${out_error} "Android.bp does not parse: ${bp_ERROR}" PARENT_SCOPE)
        return()
    endif()

    set(matches 0)
    if(bp_COUNT GREATER 0)
        math(EXPR last "${bp_COUNT} - 1")
        foreach(i RANGE ${last})
            if(bp_${i}_TYPE STREQUAL "${type}" AND
               bp_${i}_TOP MATCHES "${kiv_ident_end}name${kiv_space}:${kiv_space}\"${name}\"")
                set(top "${bp_${i}_TOP}")
                set(full "${bp_${i}_FULL}")
                math(EXPR matches "${matches} + 1")
            endif()
        endforeach()
    endif()
    if(NOT matches EQUAL 1)
        set(${out_error}
            "Android.bp has ${matches} ${type} modules named ${name}, not 1"
            PARENT_SCOPE)
        return()
    endif()

    set(${out_srcs}_TOP "${top}" PARENT_SCOPE)
    kiv_bp_list_property("${top}" defaults defaults)
    if(top MATCHES "${kiv_ident_end}defaults${kiv_space}:" AND defaults STREQUAL "")
        set(${out_error} "${name}'s defaults is not one literal list of names" PARENT_SCOPE)
        return()
    endif()
    foreach(default IN LISTS defaults)
        if(NOT default IN_LIST ARGN)
            set(${out_error} "${name} uses defaults ${default}, whose srcs this check cannot see"
                PARENT_SCOPE)
            return()
        endif()
    endforeach()
    string(REGEX MATCHALL "${kiv_ident_end}(exclude_srcs|srcs)${kiv_space}:" all_srcs "${full}")
    list(LENGTH all_srcs srcs_properties)
    if(NOT srcs_properties EQUAL 1)
        string(CONCAT message "${name} must list its sources in one top-level srcs, "
            "without arch or target srcs or exclude_srcs; found ${srcs_properties}")
        set(${out_error} "${message}" PARENT_SCOPE)
        return()
    endif()
    if(NOT top MATCHES
       "${kiv_ident_end}srcs${kiv_space}:${kiv_space}\\[([^]]*)\\]${kiv_space}(,|$)")
        set(${out_error} "${name}'s srcs is not one literal list of paths" PARENT_SCOPE)
        return()
    endif()
    set(list_text "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "\"[^\"]*\"" "" rest "${list_text}")
    string(REGEX REPLACE "[ \t\r\n,]" "" rest "${rest}")
    if(NOT rest STREQUAL "")
        set(${out_error} "${name}'s srcs holds more than literal paths: ${rest}"
            PARENT_SCOPE)
        return()
    endif()
    string(REGEX MATCHALL "\"[^\"]*\"" quoted "${list_text}")
    set(srcs "")
    foreach(entry IN LISTS quoted)
        string(REGEX REPLACE "^\"(.*)\"$" "\\1" path "${entry}")
        if(path MATCHES "[*?]" OR path MATCHES "^:")
            set(${out_error} "${name}'s srcs must name files, not ${path}" PARENT_SCOPE)
            return()
        endif()
        list(APPEND srcs "${path}")
    endforeach()

    if(top MATCHES "${kiv_ident_end}version_script${kiv_space}:${kiv_space}\"([^\"]*)\"")
        set(${out_map} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    endif()
    set(${out_srcs} "${srcs}" PARENT_SCOPE)
    set(${out_error} "" PARENT_SCOPE)
endfunction()

# Turns each path of list_var into a normalized absolute path against base_dir.
function(kiv_absolute_paths list_var base_dir out_var)
    set(result "")
    foreach(path IN LISTS ${list_var})
        cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${base_dir}" NORMALIZE OUTPUT_VARIABLE abs)
        list(APPEND result "${abs}")
    endforeach()
    set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# Appends to errors_var one line per source that CMake's `target` compiles (its SOURCES in
# cmake_sources_var, relative to cmake_dir) and the Blueprint module's srcs (in bp_srcs_var,
# relative to bp_dir) does not list, and the other way round.
function(kiv_compare_sources bp_srcs_var bp_dir cmake_sources_var cmake_dir target errors_var)
    set(errors "${${errors_var}}")
    # CMake compiles only these; a header listed in SOURCES is not a source of the target.
    set(compiled "")
    foreach(src IN LISTS ${cmake_sources_var})
        if(src MATCHES "\\$<")
            string(APPEND errors "${target} lists a generator expression: ${src}\n")
        elseif(src MATCHES "\\.(c|cc|cpp|cxx|C|s|S)$")
            list(APPEND compiled "${src}")
        endif()
    endforeach()
    kiv_absolute_paths(compiled "${cmake_dir}" cmake_abs)
    kiv_absolute_paths(${bp_srcs_var} "${bp_dir}" bp_abs)

    foreach(path IN LISTS cmake_abs)
        if(NOT path IN_LIST bp_abs)
            file(RELATIVE_PATH shown "${bp_dir}" "${path}")
            string(APPEND errors "${shown} is built by CMake but missing from Android.bp's srcs\n")
        endif()
    endforeach()
    foreach(path IN LISTS bp_abs)
        if(NOT path IN_LIST cmake_abs)
            file(RELATIVE_PATH shown "${bp_dir}" "${path}")
            string(APPEND errors "${shown} is in Android.bp's srcs but not in ${target}\n")
        endif()
    endforeach()
    set(${errors_var} "${errors}" PARENT_SCOPE)
endfunction()

# Compares the two builds of the conformance suite: bp_text_var holds vts/Android.bp's text,
# bp_dir its folder, cmake_sources_var the SOURCES of the CMake target (relative to
# source_dir). The module must also be part of the vts test suite. out_errors gets one line per
# difference ("" when the builds agree).
function(kiv_compare_vts bp_text_var bp_dir cmake_sources_var source_dir out_errors)
    set(errors "")
    # VtsHalTargetTestDefaults, the VTS tests' defaults, adds libraries and flags, no sources.
    kiv_bp_module_facts(${bp_text_var} cc_test VtsHalKivsyshalV1_2TargetTest bp_srcs unused
                        bp_error VtsHalTargetTestDefaults)
    if(NOT bp_error STREQUAL "")
        set(${out_errors} "${bp_error}" PARENT_SCOPE)
        return()
    endif()
    kiv_compare_sources(bp_srcs "${bp_dir}" ${cmake_sources_var} "${source_dir}"
                        VtsHalKivsyshalV1_2TargetTest errors)
    set(top "${bp_srcs_TOP}")
    kiv_bp_list_property("${top}" defaults defaults)
    if(NOT "VtsHalTargetTestDefaults" IN_LIST defaults)
        string(APPEND errors "VtsHalKivsyshalV1_2TargetTest does not use the VTS tests' "
            "defaults VtsHalTargetTestDefaults\n")
    endif()
    # On a device <hidl/GtestPrinter.h> is in libhidl's header library libhidl_gtest_helper,
    # which the module must name.
    kiv_bp_list_property("${top}" header_libs header_libs)
    foreach(src IN LISTS ${cmake_sources_var})
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${source_dir}" OUTPUT_VARIABLE path)
        if(EXISTS "${path}")
            file(STRINGS "${path}" printer REGEX "^#include <hidl/GtestPrinter.h>")
            if(printer AND NOT "libhidl_gtest_helper" IN_LIST header_libs)
                file(RELATIVE_PATH shown "${bp_dir}" "${path}")
                string(APPEND errors "${shown} includes <hidl/GtestPrinter.h>, but "
                    "VtsHalKivsyshalV1_2TargetTest's header_libs lacks libhidl_gtest_helper\n")
            endif()
        endif()
    endforeach()
    if(NOT top MATCHES
       "${kiv_ident_end}test_suites${kiv_space}:${kiv_space}\\[[^]]*\"vts\"[^]]*\\]")
        string(APPEND errors "VtsHalKivsyshalV1_2TargetTest is not in the vts test suite\n")
    endif()
    set(${out_errors} "${errors}" PARENT_SCOPE)
endfunction()

# Compares the two builds. bp_text_var holds Android.bp's text, bp_dir its folder; the CMake side
# is kiv_file_agent_objects' SOURCES (relative to objects_dir) and kiv_file_agent's LINK_OPTIONS.
# out_errors gets one line per difference ("" when the builds agree).
function(kiv_compare_builds bp_text_var bp_dir cmake_sources_var objects_dir link_options_var
         out_errors)
    set(errors "")
    kiv_bp_module_facts(${bp_text_var} cc_library_shared libkiv_file_agent bp_srcs bp_map bp_error)
    if(NOT bp_error STREQUAL "")
        set(${out_errors} "${bp_error}" PARENT_SCOPE)
        return()
    endif()

    kiv_compare_sources(bp_srcs "${bp_dir}" ${cmake_sources_var} "${objects_dir}"
                        kiv_file_agent_objects errors)

    string(REGEX MATCHALL "--version-script[=,][^;]+" scripts "${${link_options_var}}")
    list(LENGTH scripts script_count)
    if(NOT script_count EQUAL 1)
        string(APPEND errors "CMake links kiv_file_agent with ${script_count} version scripts\n")
    elseif(bp_map STREQUAL "")
        string(APPEND errors "Android.bp's libkiv_file_agent has no version_script\n")
    else()
        string(REGEX REPLACE "^--version-script[=,]" "" cmake_map "${scripts}")
        cmake_path(ABSOLUTE_PATH bp_map BASE_DIRECTORY "${bp_dir}" NORMALIZE
                   OUTPUT_VARIABLE bp_map_abs)
        cmake_path(NORMAL_PATH cmake_map OUTPUT_VARIABLE cmake_map_abs)
        if(NOT bp_map_abs STREQUAL cmake_map_abs)
            string(APPEND errors "version scripts differ: Android.bp ${bp_map_abs}, "
                "CMake ${cmake_map_abs}\n")
        endif()
    endif()
    set(${out_errors} "${errors}" PARENT_SCOPE)
endfunction()

foreach(required KIV_ANDROID_BP KIV_VTS_ANDROID_BP KIV_BUILD_FACTS)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "pass -D${required}=...")
    endif()
endforeach()
# Sets KIV_OBJECTS_SOURCES, KIV_OBJECTS_SOURCE_DIR, KIV_LIBRARY_LINK_OPTIONS, KIV_VTS_SOURCES
# and KIV_VTS_SOURCE_DIR.
include("${KIV_BUILD_FACTS}")
file(READ "${KIV_ANDROID_BP}" bp_text)
cmake_path(GET KIV_ANDROID_BP PARENT_PATH bp_dir)
file(READ "${KIV_VTS_ANDROID_BP}" vts_bp_text)
cmake_path(GET KIV_VTS_ANDROID_BP PARENT_PATH vts_bp_dir)

if(NOT KIV_SELF_TEST)
    kiv_compare_builds(bp_text "${bp_dir}" KIV_OBJECTS_SOURCES "${KIV_OBJECTS_SOURCE_DIR}"
                       KIV_LIBRARY_LINK_OPTIONS errors)
    kiv_compare_vts(vts_bp_text "${vts_bp_dir}" KIV_VTS_SOURCES "${KIV_VTS_SOURCE_DIR}"
                    vts_errors)
    string(APPEND errors "${vts_errors}")
    if(NOT errors STREQUAL "")
        message(FATAL_ERROR "Android.bp and the CMake build disagree:\n${errors}")
    endif()
    message(STATUS "Android.bp builds libkiv_file_agent from the same sources and map as CMake, "
            "and the conformance suite from the same sources")
    return()
endif()

# Self-test: each case moves one build away from the other and names what the comparison must
# report. Whether the tree itself agrees is the plain check's business, not this one's.
set(cases only_in_android_bp only_in_cmake other_map)
set(expect_only_in_android_bp "src/only_in_android_bp.cpp is in Android.bp's srcs")
set(expect_only_in_cmake "src/only_in_cmake.cpp is built by CMake but missing")
set(expect_other_map "version scripts differ")
set(failures "")
foreach(case IN LISTS cases)
    set(case_bp "${bp_text}")
    set(case_sources "${KIV_OBJECTS_SOURCES}")
    if(case STREQUAL "only_in_android_bp")
        string(REGEX REPLACE "(${kiv_ident_end}srcs${kiv_space}:${kiv_space}\\[)"
               "\\1\"src/only_in_android_bp.cpp\"," case_bp "${bp_text}")
    elseif(case STREQUAL "only_in_cmake")
        list(APPEND case_sources "only_in_cmake.cpp")
    elseif(case STREQUAL "other_map")
        string(REGEX REPLACE "(${kiv_ident_end}version_script${kiv_space}:${kiv_space})\"[^\"]*\""
               "\\1\"src/other.map\"" case_bp "${bp_text}")
    endif()
    if(case_bp STREQUAL bp_text AND case_sources STREQUAL KIV_OBJECTS_SOURCES)
        string(APPEND failures "${case}: could not apply the change\n")
        continue()
    endif()
    kiv_compare_builds(case_bp "${bp_dir}" case_sources "${KIV_OBJECTS_SOURCE_DIR}"
                       KIV_LIBRARY_LINK_OPTIONS errors)
    string(FIND "${errors}" "${expect_${case}}" at)
    if(at EQUAL -1)
        string(APPEND failures "${case}: expected \"${expect_${case}}\", got: \"${errors}\"\n")
    endif()
endforeach()

# The conformance suite's module: a source that only CMake builds, a module left out of the vts
# suite, without the gtest helper headers, without the VTS defaults, with defaults unknown here.
set(vts_cases vts_only_in_cmake vts_not_in_suite vts_no_gtest_helper vts_no_defaults
    vts_other_defaults)
set(expect_vts_only_in_cmake "only_in_cmake.cpp is built by CMake but missing")
set(expect_vts_not_in_suite "is not in the vts test suite")
set(expect_vts_no_gtest_helper "header_libs lacks libhidl_gtest_helper")
set(expect_vts_no_defaults "does not use the VTS tests' defaults")
set(expect_vts_other_defaults "uses defaults other_defaults, whose srcs this check cannot see")
foreach(case IN LISTS vts_cases)
    set(case_bp "${vts_bp_text}")
    set(case_sources "${KIV_VTS_SOURCES}")
    if(case STREQUAL "vts_only_in_cmake")
        list(APPEND case_sources "only_in_cmake.cpp")
    elseif(case STREQUAL "vts_not_in_suite")
        string(REPLACE "\"vts\"" "\"other\"" case_bp "${vts_bp_text}")
    elseif(case STREQUAL "vts_no_gtest_helper")
        string(REPLACE "\"libhidl_gtest_helper\"" "" case_bp "${vts_bp_text}")
    elseif(case STREQUAL "vts_no_defaults")
        string(REGEX REPLACE "${kiv_ident_end}defaults${kiv_space}:${kiv_space}\\[[^]]*\\]," "\\1"
               case_bp "${vts_bp_text}")
    else()
        string(REPLACE "\"VtsHalTargetTestDefaults\"" "\"other_defaults\"" case_bp
               "${vts_bp_text}")
    endif()
    if(case_bp STREQUAL vts_bp_text AND case_sources STREQUAL KIV_VTS_SOURCES)
        string(APPEND failures "${case}: could not apply the change\n")
        continue()
    endif()
    kiv_compare_vts(case_bp "${vts_bp_dir}" case_sources "${KIV_VTS_SOURCE_DIR}" errors)
    string(FIND "${errors}" "${expect_${case}}" at)
    if(at EQUAL -1)
        string(APPEND failures "${case}: expected \"${expect_${case}}\", got: \"${errors}\"\n")
    endif()
endforeach()
if(NOT failures STREQUAL "")
    message(FATAL_ERROR "the comparison misses drift:\n${failures}")
endif()
message(STATUS "the comparison reports every kind of drift it was shown")
