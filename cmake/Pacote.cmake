# The installed programs and their Debian package, made by CPack from the install rules below (scripts/pacote).
# Included last by the top-level CMakeLists.txt, once the program targets exist.

include(GNUInstallDirs)

set(MESCLAR_PACOTE ${PROJECT_SOURCE_DIR}/pacote)

# One version number, project()'s: both programs' --version and the package's Version field.
configure_file(${PROJECT_SOURCE_DIR}/app/Versao.h.in ${PROJECT_BINARY_DIR}/gerado/app/Versao.h @ONLY)
target_include_directories(mesclar_options INTERFACE ${PROJECT_BINARY_DIR}/gerado)

# The window shows the desktop entry's icon, drawn from the same SVG compiled in as a resource.
# GLOBAL: the program is defined in app/, a folder that this one's imported targets would not reach.
find_package(Qt6 6.4 REQUIRED COMPONENTS Svg GLOBAL)
set_target_properties(mesclar-produtos PROPERTIES AUTORCC ON)
target_sources(mesclar-produtos PRIVATE ${MESCLAR_PACOTE}/icone.qrc)
target_link_libraries(mesclar-produtos PRIVATE Qt6::Svg)

# Manual pages (which show the version) and the changelog go in gzipped as Debian wants them: without the file name
# and time stamp, which would make the same text give different files.
set(_comprimidos)
foreach(_arquivo IN ITEMS mesclar-produtos.1 mesclar-produtos-cli.1 changelog)
    set(_texto ${PROJECT_BINARY_DIR}/pacote-arquivos/${_arquivo})
    configure_file(${MESCLAR_PACOTE}/${_arquivo} ${_texto} @ONLY)
    add_custom_command(OUTPUT ${_texto}.gz
        COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" gzip ${_texto} ${_texto}.gz
        DEPENDS ${_texto}
        VERBATIM)
    list(APPEND _comprimidos ${_texto}.gz)
endforeach()
add_custom_target(mesclar_pacote_arquivos ALL DEPENDS ${_comprimidos})

# Only what a technician runs: tests, benchmark and demo never reach the package (component "pacote").
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS mesclar-produtos mesclar-produtos-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT pacote)
install(FILES ${MESCLAR_PACOTE}/mesclar-produtos.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT pacote)
install(FILES ${MESCLAR_PACOTE}/mesclar-produtos.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT pacote)
install(FILES ${PROJECT_BINARY_DIR}/pacote-arquivos/mesclar-produtos.1.gz
              ${PROJECT_BINARY_DIR}/pacote-arquivos/mesclar-produtos-cli.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT pacote)
# A version without a Debian revision is a native package: its changelog is changelog.gz, not changelog.Debian.gz.
install(FILES ${MESCLAR_PACOTE}/copyright ${PROJECT_BINARY_DIR}/pacote-arquivos/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME} COMPONENT pacote)

# cpack builds what it packages itself (scripts/pacote names the targets); "install" must not build every test first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};pacote;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Equipe de Suporte às Lojas <suporte@example.com>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the libraries the binaries actually link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "junta produtos duplicados no banco PostgreSQL de uma loja")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${MESCLAR_PACOTE}/descricao.txt)
include(CPack)
