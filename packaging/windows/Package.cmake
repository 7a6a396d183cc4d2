# SPDX-License-Identifier: MIT
# The Windows programs as a zip (cpack -G ZIP in the windows build): trelvane-cli.exe and
# trelvane-mkimage.exe in bin/ (linked statically: they need no DLL beside them), with the
# README, whose "Windows" section tells how to use them, and the licence.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME trelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME trelvane-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
