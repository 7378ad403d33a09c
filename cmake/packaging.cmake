# Installing and packaging: velmora and velmora-db in bin/, their manual pages in
# share/man/man1 and the package's copyright and changelog in share/doc/velmora
# (compressed, as Debian keeps them), and `cpack -G DEB` for a Debian package whose
# library dependencies dpkg-shlibdeps reads off the binaries.
include(GNUInstallDirs)

# The package's maintainer: the Debian packager's own DEBFULLNAME and DEBEMAIL where
# both are set when the build is configured, else the project's developers.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(velmora_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(velmora_default_maintainer "Velmora developers <dev@velmora.invalid>")
endif()
set(VELMORA_PACKAGE_MAINTAINER "${velmora_default_maintainer}" CACHE STRING
    "The Debian package's Maintainer field: a name and an e-mail address in <>")

find_program(VELMORA_GZIP gzip REQUIRED)
# The manual pages' footer carries the version (@VERSION@).
set(VERSION ${PROJECT_VERSION})
set(velmora_man_pages)
foreach(page velmora velmora-db)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.1)
  set(page_out ${PROJECT_BINARY_DIR}/man/${page}.1)
  configure_file(${source} ${page_out} @ONLY)
  add_custom_command(OUTPUT ${page_out}.gz
    COMMAND ${VELMORA_GZIP} -9 -n -c ${page_out} > ${page_out}.gz
    DEPENDS ${source} ${page_out}
    COMMENT "Compressing the manual page ${page}(1)")
  list(APPEND velmora_man_pages ${page_out}.gz)
endforeach()
add_custom_target(velmora_man_pages ALL DEPENDS ${velmora_man_pages})

# The version is Velmora's own (no Debian revision): a native package, whose changelog
# is changelog.gz.
set(changelog_out ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${changelog_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
  COMMAND ${VELMORA_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${changelog_out}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(velmora_package_docs ALL DEPENDS ${changelog_out})

install(TARGETS velmora velmora-db RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${velmora_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${changelog_out}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora)

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prescription call-ins and a pharmacy directory for a medical practice")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora is the text-mode program with which the staff of a medical practice log\nprescription call-ins and keep a directory of pharmacies, with its own record\nstore. velmora-db checks and shows its databases.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

# The install, the package and the first start, checked from the outside
# (cmake/check_install.sh).
add_test(NAME install_puts_programs_and_manual_pages
  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check_install.sh install ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
add_test(NAME debian_package_declares_its_dependencies_and_is_hardened
  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check_install.sh package ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
add_test(NAME debian_package_has_no_lintian_error
  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check_install.sh lintian ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
add_test(NAME first_start_builds_only_velmora
  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check_install.sh start ${PROJECT_BINARY_DIR} ${PROJECT_VERSION}
          ${PROJECT_SOURCE_DIR})
set_tests_properties(install_puts_programs_and_manual_pages debian_package_declares_its_dependencies_and_is_hardened
  debian_package_has_no_lintian_error first_start_builds_only_velmora
  PROPERTIES LABELS package SKIP_RETURN_CODE 77)
