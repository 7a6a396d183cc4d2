# SPDX-License-Identifier: MIT
# The dependencies of a Windows build. Built on Windows itself, they are found as installed
# packages (vcpkg, for example). In the cross build here CLI11 and nlohmann-json, which are
# header-only, come from Debian's headers, offered through a folder of their own (never
# /usr/include itself, whose C headers would stand in for mingw-w64's), and GoogleTest is built
# for the target from Debian's source package.
if(NOT CMAKE_CROSSCOMPILING)
    find_package(CLI11 CONFIG REQUIRED)
    find_package(nlohmann_json REQUIRED)
    if(TRELVANE_BUILD_TESTS)
        find_package(GTest REQUIRED)
    endif()
    enable_language(RC)
    set(TRELVANE_WINDOWS_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/utf8.rc)
    return()
endif()

set(TRELVANE_WINDOWS_HEADERS ${PROJECT_BINARY_DIR}/windows-headers)
file(MAKE_DIRECTORY ${TRELVANE_WINDOWS_HEADERS})
foreach(tree CLI nlohmann)
    if(NOT EXISTS ${TRELVANE_WINDOWS_HEADERS}/${tree})
        file(CREATE_LINK /usr/include/${tree} ${TRELVANE_WINDOWS_HEADERS}/${tree} SYMBOLIC)
    endif()
endforeach()

add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${TRELVANE_WINDOWS_HEADERS})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE
    ${TRELVANE_WINDOWS_HEADERS})

if(TRELVANE_BUILD_TESTS)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(library gtest gtest_main gmock)
        if(NOT TARGET GTest::${library})
            add_library(GTest::${library} ALIAS ${library})
        endif()
    endforeach()
endif()

# Every program carries the UTF-8 manifest, so that its arguments and file names are UTF-8 as
# on Linux.
enable_language(RC)
set(TRELVANE_WINDOWS_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/utf8.rc)
