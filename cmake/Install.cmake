# Install rules for the programs and the show's archive (the menu entry,
# icon, metadata, manual pages and documents are in packaging/).
#
#   bin/glowmoth, bin/glowpack, bin/glowmoth-render
#   share/glowmoth/glowmoth.dat
#
# glowmoth and glowmoth-render carry the archive on their end. Stripping
# (cmake --install --strip, CPack's CPACK_STRIP_FILES) rewrites the ELF file
# and drops whatever follows it, so after the programs are in place the
# archive is appended again to each one that lost it.

include(GNUInstallDirs)

# Packed by content/Pack.cmake.
set(glowmoth_archive ${CMAKE_BINARY_DIR}/bin/glowmoth.dat)

set(glowmoth_carriers)
foreach(program glowmoth glowmoth-render)
  if(TARGET ${program})
    list(APPEND glowmoth_carriers ${program})
  endif()
endforeach()

install(TARGETS ${glowmoth_carriers} glowpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${glowmoth_archive} DESTINATION ${CMAKE_INSTALL_DATADIR}/glowmoth)

# Runs at install time, where CMAKE_INSTALL_PREFIX and DESTDIR are the
# install's own (CPack installs into its staging folder).
install(CODE "
  set(GLOWPACK \"$<TARGET_FILE:glowpack>\")
  set(ARCHIVE \"${glowmoth_archive}\")
  set(PROGRAMS)
  foreach(program ${glowmoth_carriers})
    list(APPEND PROGRAMS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
  endforeach()
  include(\"${CMAKE_CURRENT_LIST_DIR}/ReattachArchive.cmake\")
")
