# The Debian package, made by `cpack` in the build folder from the install rules:
# ostrel-code_<version>_<arch>.deb, installing under /usr. dpkg-shlibdeps works out what the binaries link
# against; the Secret Service that keeps the API keys is a separate program it cannot see, and the app runs
# without one (saving a key then fails on the page), so it is only recommended.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel-code)
set(CPACK_PACKAGE_VENDOR Ostrel)
set(CPACK_PACKAGE_VERSION "${OSTREL_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Coding assistant for the desktop")
# Lines of the long description stay under 80 characters, as Debian asks.
set(CPACK_PACKAGE_DESCRIPTION
    "Ostrel Code brings a coding assistant to your desktop: conversations with the
assistant in a native window, API keys in the desktop's keyring, notifications
when the assistant needs you. The assistant runs on this machine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Ostrel <${OSTREL_SUPPORT_ADDRESS}>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${OSTREL_SITE_ROOT}code/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc")
# What Debian asks of every package beside the program: its copyright, its changelog and the command's
# manual page, the last two compressed as Debian compresses them (gzip -9n: no name or time inside).
# Made when the build is configured, so that installing needs nothing built for them.
set(package_docs "${CMAKE_BINARY_DIR}/package-docs")
execute_process(COMMAND date -u -R -d "${OSTREL_RELEASE_DATE} 12:00" OUTPUT_VARIABLE OSTREL_CHANGELOG_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file("${PROJECT_SOURCE_DIR}/data/debian/copyright" "${package_docs}/copyright" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/data/debian/changelog.in" "${package_docs}/changelog" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/data/ostrel-code.1" "${package_docs}/ostrel-code.1" COPYONLY)
foreach(document changelog ostrel-code.1)
    execute_process(COMMAND gzip -9n -c "${package_docs}/${document}" OUTPUT_FILE "${package_docs}/${document}.gz"
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES "${package_docs}/copyright" "${package_docs}/changelog.gz" DESTINATION share/doc/ostrel-code)
install(FILES "${package_docs}/ostrel-code.1.gz" DESTINATION share/man/man1)

# Installing needs only the staged targets (target ostrel-stage), not the tests that `all` would build first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
