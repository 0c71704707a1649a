# Debian packages made by CPack from the normal build (`make deb`):
#   reeldeck         the launcher, the program, desktop entry, icon, AppStream
#                    metadata, manual page
#   reeldeck-libav   the libav frame-grabbing module alone, which the program loads first
#   reeldeck-opencv  the OpenCV frame-grabbing module alone, loaded where libav's is missing
# The program runs without the module packages, making every thumbnail with ffmpeg.
# Include this file after every install() rule: CPack reads them when included.

set(REELDECK_PACKAGE_MAINTAINER "REELDECK maintainers <maintainers@users.noreply.c-seed-1888a607.example>"
  CACHE STRING "Maintainer field of the Debian packages")

# The Debian copyright file and change log, one copy per package; only the
# packages get them (EXCLUDE_FROM_ALL keeps them out of `make install`).
set(_reeldeck_packages reeldeck)
if(TARGET reeldeck_avgrab)
  list(APPEND _reeldeck_packages libav)
endif()
if(TARGET reeldeck_cvgrab)
  list(APPEND _reeldeck_packages opencv)
endif()
find_program(REELDECK_GZIP gzip)
if(UNIX AND REELDECK_GZIP)
  # -n leaves the time stamp out, so the same sources give the same package.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog
    COMMAND ${REELDECK_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(reeldeck_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  foreach(_component IN LISTS _reeldeck_packages)
    set(_doc reeldeck)
    if(NOT _component STREQUAL "reeldeck")
      set(_doc reeldeck-${_component})
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_doc} COMPONENT ${_component} EXCLUDE_FROM_ALL)
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME reeldeck)
set(CPACK_PACKAGE_VENDOR "REELDECK maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL ${_reeldeck_packages})
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${REELDECK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps turns the libraries each file links into package dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_REELDECK_PACKAGE_NAME reeldeck)
# Every playback first ends running players with pkill, and without VLC the
# video goes to xdg-open; shlibdeps adds the libraries.
set(CPACK_DEBIAN_REELDECK_PACKAGE_DEPENDS "procps, xdg-utils")
set(CPACK_DEBIAN_REELDECK_PACKAGE_RECOMMENDS "reeldeck-libav, reeldeck-opencv, ffmpeg, vlc")
set(CPACK_COMPONENT_REELDECK_DESCRIPTION [[video folder browser with thumbnails, playing in VLC
REELDECK shows a folder tree and the videos of the current folder (MP4,
MOV, MKV, AVI and M4V files) as a grid of thumbnails: the frame three
seconds into each video, made in the background and kept in a cache
folder. A double-click plays the video full screen in VLC on a 1920x1080
screen. The user interface is in Japanese.

Thumbnails are made inside the program with libav when the reeldeck-libav
package is installed, else with OpenCV when reeldeck-opencv is, else with
the ffmpeg command.]])

set(CPACK_DEBIAN_LIBAV_PACKAGE_NAME reeldeck-libav)
set(CPACK_DEBIAN_LIBAV_PACKAGE_DEPENDS "reeldeck (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_LIBAV_DESCRIPTION [[libav frame grabbing for REELDECK
This module lets REELDECK take its video thumbnails with FFmpeg's libraries
(libavformat, libavcodec, libswscale) inside the program instead of running
the ffmpeg command for each video: the same frame, decoded at a fraction of
the cost, and stored already scaled to the thumbnail size.]])

set(CPACK_DEBIAN_OPENCV_PACKAGE_NAME reeldeck-opencv)
set(CPACK_DEBIAN_OPENCV_PACKAGE_DEPENDS "reeldeck (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_OPENCV_DESCRIPTION [[OpenCV frame grabbing for REELDECK
This module lets REELDECK take its video thumbnails with OpenCV inside
the program instead of running the ffmpeg command for each video, and
stores them already scaled to the thumbnail size.]])

include(CPack)
