# Finds the three OpenCV libraries the frame-grabbing module uses (core,
# imgproc, videoio) and gives them as one imported target,
# ReeldeckOpenCV::ReeldeckOpenCV.
#
# OpenCV's own package configuration is used when it is installed. Debian's
# per-module development packages (libopencv-videoio-dev, ...) ship headers
# and libraries but neither OpenCVConfig.cmake nor a pkg-config file, so the
# headers and libraries are then looked up directly. (OpenCV's Windows builds
# do ship the package configuration: point OpenCV_DIR at it.)
#
# Result variables: ReeldeckOpenCV_FOUND, ReeldeckOpenCV_VERSION.

include(FindPackageHandleStandardArgs)

find_package(OpenCV QUIET COMPONENTS core imgproc videoio)

if(OpenCV_FOUND)
  set(ReeldeckOpenCV_VERSION ${OpenCV_VERSION})
  find_package_handle_standard_args(ReeldeckOpenCV
    REQUIRED_VARS OpenCV_LIBS
    VERSION_VAR ReeldeckOpenCV_VERSION)
  if(ReeldeckOpenCV_FOUND AND NOT TARGET ReeldeckOpenCV::ReeldeckOpenCV)
    add_library(ReeldeckOpenCV::ReeldeckOpenCV INTERFACE IMPORTED)
    target_include_directories(ReeldeckOpenCV::ReeldeckOpenCV INTERFACE ${OpenCV_INCLUDE_DIRS})
    target_link_libraries(ReeldeckOpenCV::ReeldeckOpenCV INTERFACE ${OpenCV_LIBS})
  endif()
  return()
endif()

find_path(ReeldeckOpenCV_INCLUDE_DIR
  NAMES opencv2/videoio.hpp
  PATH_SUFFIXES opencv4)

foreach(_component IN ITEMS core imgproc videoio)
  find_library(ReeldeckOpenCV_${_component}_LIBRARY NAMES opencv_${_component})
endforeach()

if(ReeldeckOpenCV_INCLUDE_DIR AND EXISTS "${ReeldeckOpenCV_INCLUDE_DIR}/opencv2/core/version.hpp")
  file(STRINGS "${ReeldeckOpenCV_INCLUDE_DIR}/opencv2/core/version.hpp" _version_lines
    REGEX "^#define CV_VERSION_(MAJOR|MINOR|REVISION)[ \t]+[0-9]+")
  foreach(_part IN ITEMS MAJOR MINOR REVISION)
    string(REGEX REPLACE ".*#define CV_VERSION_${_part}[ \t]+([0-9]+).*" "\\1" _value "${_version_lines}")
    set(_version_${_part} ${_value})
  endforeach()
  set(ReeldeckOpenCV_VERSION "${_version_MAJOR}.${_version_MINOR}.${_version_REVISION}")
endif()

find_package_handle_standard_args(ReeldeckOpenCV
  REQUIRED_VARS ReeldeckOpenCV_INCLUDE_DIR ReeldeckOpenCV_core_LIBRARY ReeldeckOpenCV_imgproc_LIBRARY
                ReeldeckOpenCV_videoio_LIBRARY
  VERSION_VAR ReeldeckOpenCV_VERSION)

if(ReeldeckOpenCV_FOUND AND NOT TARGET ReeldeckOpenCV::ReeldeckOpenCV)
  add_library(ReeldeckOpenCV::ReeldeckOpenCV INTERFACE IMPORTED)
  target_include_directories(ReeldeckOpenCV::ReeldeckOpenCV INTERFACE ${ReeldeckOpenCV_INCLUDE_DIR})
  target_link_libraries(ReeldeckOpenCV::ReeldeckOpenCV INTERFACE
    ${ReeldeckOpenCV_videoio_LIBRARY} ${ReeldeckOpenCV_imgproc_LIBRARY} ${ReeldeckOpenCV_core_LIBRARY})
endif()

mark_as_advanced(ReeldeckOpenCV_INCLUDE_DIR ReeldeckOpenCV_core_LIBRARY ReeldeckOpenCV_imgproc_LIBRARY
                 ReeldeckOpenCV_videoio_LIBRARY)
