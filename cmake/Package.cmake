# `make package`: a Debian package of everything `make install` installs,
# built by CPack's DEB generator (cpack -G DEB in the build folder).
#
# Configure with -DCMAKE_INSTALL_PREFIX=/usr for a package: the menu entry
# names its paths under the prefix chosen at configure time.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glowmoth)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Glowmoth developers")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "three-minute show of glowing pictures and a spoken narration")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GLOWMOTH_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above is its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Glowmoth is a demo open to every audience. For three minutes it shows
nineteen pictures, drawn as glowing lines on a black screen like an old
monochrome monitor, while a synthetic voice reads the narration.

The package also holds glowpack, which lists and unpacks the archive the
show's pictures live in, and glowmoth-render, which renders the show to a
video file with captions.")

# The libraries the programs link come from dpkg-shlibdeps; the voice's data
# and the captions' font are read at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "espeak-ng-data, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg")

# Debian ships stripped programs; cmake/Install.cmake gives the show and the
# renderer their archive back afterwards.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
