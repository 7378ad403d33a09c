# Installing and packaging: velmora and velmora-db in bin/, their manual pages in
# share/man/man1 (compressed, as Debian keeps them), and `cpack -G DEB` for a Debian
# package whose library dependencies dpkg-shlibdeps reads off the binaries.
include(GNUInstallDirs)

find_program(VELMORA_GZIP gzip REQUIRED)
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

install(TARGETS velmora velmora-db RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${velmora_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora maintainers <maintainers@velmora.invalid>")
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

# The install and the package, checked from the outside (cmake/check_install.sh).
add_test(NAME install_puts_programs_and_manual_pages
  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check_install.sh install ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
add_test(NAME debian_package_declares_its_dependencies
  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check_install.sh package ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(install_puts_programs_and_manual_pages debian_package_declares_its_dependencies
  PROPERTIES LABELS package)
