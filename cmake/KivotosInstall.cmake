# The installed layout, by the GNU install folders: the programs in bin/, the display module in
# lib/kivotos/, the pages, texts and the documents the program opens in share/kivotos/, the
# user's documents in share/doc/kivotos/. The programs find their files from their own folder,
# so an installation works under any prefix, and so does a build tree, where the files sit
# beside the executables.
include(GNUInstallDirs)
set(KIVOTOS_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/kivotos")
set(KIVOTOS_INSTALL_MODULEDIR "lib/kivotos" CACHE STRING "Where the display module is installed, below the prefix")
set(KIVOTOS_INSTALL_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/kivotos")
file(RELATIVE_PATH KIVOTOS_INSTALLED_DATA_FROM_PROGRAM "/${CMAKE_INSTALL_BINDIR}" "/${KIVOTOS_INSTALL_DATADIR}")
file(RELATIVE_PATH KIVOTOS_INSTALLED_MODULES_FROM_PROGRAM "/${CMAKE_INSTALL_BINDIR}" "/${KIVOTOS_INSTALL_MODULEDIR}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/KivotosInstallLayout.h.in" "${KIVOTOS_VERSION_DIR}/KivotosInstallLayout.h" @ONLY)
