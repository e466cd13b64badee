# What `cmake --install` puts beside the programs (the man pages and the
# bash completion), the Debian package of all of it, and the tests of the
# pages and the completion.
include(GNUInstallDirs)

set(_pages ${CMAKE_CURRENT_SOURCE_DIR}/docs/man)
set(_compl ${CMAKE_CURRENT_SOURCE_DIR}/completions/tav.bash)
# bash-completion looks a command's completion up by the command's name,
# under the data directory of the prefix.
set(TAV_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    CACHE STRING "Where the bash completion is installed, below the prefix")

install(FILES ${_pages}/tav.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_compl} DESTINATION ${TAV_BASH_COMPLETION_DIR} RENAME tav)
if(TARGET tavmake)
  install(FILES ${_pages}/tavmake.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${_compl} DESTINATION ${TAV_BASH_COMPLETION_DIR} RENAME tavmake)
endif()
# The tools with a completion of their own.
foreach(t tavconv tavchart tavserve tavmatch)
  if(TARGET ${t})
    install(FILES ${_pages}/${t}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completions/${t}.bash
            DESTINATION ${TAV_BASH_COMPLETION_DIR} RENAME ${t})
  endif()
endforeach()

if(TARGET tavserve)
  # The unit and its settings, where systemd and Debian look for them.
  set(_sd ${CMAKE_CURRENT_SOURCE_DIR}/tools/tavserve/systemd)
  # The unit names the program and its settings by their installed paths,
  # known only at install time (the package installs below /usr, a plain
  # build below /usr/local, `cmake --install --prefix DIR` below DIR).  The
  # settings go to the prefix's etc, but /etc for the prefix /usr, as
  # GNUInstallDirs places them.
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(_etc /etc)
    else()
      set(_etc \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}\")
    endif()
    file(READ \"${_sd}/tavserve.service.in\" _u)
    string(REPLACE \"@BINDIR@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" _u \"\${_u}\")
    string(REPLACE \"@SYSCONFDIR@\" \"\${_etc}\" _u \"\${_u}\")
    file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/tavserve.service\" \"\${_u}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/tavserve.service\")
    # file(INSTALL) puts DESTDIR before an absolute destination itself.
    file(INSTALL DESTINATION \"\${_etc}/default\" TYPE FILE
         FILES \"${_sd}/tavserve.default\" RENAME tavserve)")
  # The package's settings file is the administrator's: a conffile.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles "/etc/default/tavserve\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles)
endif()

# The licence (LICENSE, MIT) in Debian's copyright file of each package.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE TAV_LICENSE_TEXT)
configure_file(cmake/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tav)
if(TARGET tav_python)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-tav COMPONENT python)
endif()

# `cpack -G DEB` in the build directory: one package with every program,
# the man pages and the completion, installed below /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tav developers")
set(CPACK_PACKAGE_CONTACT "tav developers <tav@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "fast, exact search tool for the TAV whole-sky astrometric star catalogue")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tav finds the stars of the TAV catalogue around a sky position (a circle\n\
or an annulus, with magnitude limits) or by identifier, sorted by any of\n\
13 columns, in decimal or sexagesimal output.  tavmake builds catalogue\n\
directories, synthetic or from a text or FITS table.  tavserve serves a\n\
catalogue as a cone search service and a web page.  tavmatch\n\
cross-matches a whole table (CSV, TSV, VOTable or FITS) against it.\n\
libtav, the search as a C library, comes with its header, pkg-config\n\
file and CMake package.\n\
The catalogue data are not included.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C++ runtime of the tools, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_STRIP_FILES ON)
# libtav travels in the same package (archive, libtav.so.1, header, tav.pc,
# CMake package): a shlibs entry, so that a program linked against it
# depends on tav, and the ldconfig trigger that comes with it.
if(TARGET libtav_shared)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
endif()
# With the Python module built, a second package python3-tav holds it (the
# install component "python"); the rest, the library's component with it,
# stays the package tav (the group "main").
if(TARGET tav_python)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_DEBIAN_MAIN_PACKAGE_NAME tav)
  set(CPACK_DEBIAN_MAIN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PYTHON_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tav)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${TAV_PYTHON_DEPENDS}, python3-numpy, python3-astropy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pandas, python3-dask, python3-distributed")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
      "The Python module: import tav opens a TAV catalogue directory and\n\
gives its cone searches, identifier look-ups and cross-matches as\n\
astropy tables with units, and tav.dask cross-matches a Dask\n\
DataFrame on a cluster.")
endif()
include(CPack)
if(TARGET tav_python)
  cpack_add_component_group(main)
  cpack_add_component(Unspecified GROUP main)
  cpack_add_component(libtav GROUP main)
  cpack_add_component_group(python)
  cpack_add_component(python GROUP python)
endif()

if(TAV_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(tests/docs)
endif()
