# Windows: what the installed folder holds beside the program and its
# module (the Qt DLLs and plugins they load, the MinGW runtime, the
# licences of all of it), and the installer made from exactly that folder
# (`make windows-installer`), so whatever an install() rule adds is carried.

set(_dest ${REELDECK_PROGRAM_DIR})

# Qt: the libraries the program links, the platform it runs on, the JPEG
# reader of the cache and the native style.
install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
  DESTINATION ${_dest} COMPONENT reeldeck)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION ${_dest}/platforms COMPONENT reeldeck)
install(FILES $<TARGET_FILE:Qt6::QJpegPlugin> DESTINATION ${_dest}/imageformats COMPONENT reeldeck)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION ${_dest}/styles COMPONENT reeldeck)

# The MinGW runtime, where the compiler itself finds it.
foreach(_dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
    OUTPUT_VARIABLE _found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_found}" OR NOT EXISTS "${_found}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} finds no ${_dll}")
  endif()
  file(REAL_PATH "${_found}" _found)
  install(FILES ${_found} DESTINATION ${_dest} COMPONENT reeldeck)
endforeach()

# Licences: ours beside the program; those of Qt and the MinGW runtime, from
# Debian's copyright files of the packages they were built from, under
# licenses/ beside FFmpeg's and dav1d's (which the libav module brings).
# The Qt build script goes with Qt's when the SDK folder is known.
set(REELDECK_WINDOWS_SDK "" CACHE PATH "The folder of the Windows SDKs and their build scripts")
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${_dest} RENAME LICENSE.txt COMPONENT reeldeck)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/licenses-README.txt
  DESTINATION ${_dest}/licenses RENAME README.txt COMPONENT reeldeck)
set(_qt_licences
  /usr/share/common-licenses/LGPL-3 /usr/share/common-licenses/GPL-3)
set(_mingw_licences /usr/share/common-licenses/GPL-3)
foreach(_file IN LISTS _qt_licences _mingw_licences)
  if(NOT EXISTS ${_file})
    message(FATAL_ERROR "${_file} is missing: the Windows folder may not be shipped without it")
  endif()
endforeach()
install(FILES ${_qt_licences} DESTINATION ${_dest}/licenses/qt COMPONENT reeldeck)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/qt-SOURCE.txt DESTINATION ${_dest}/licenses/qt
  RENAME SOURCE.txt COMPONENT reeldeck)
install(FILES /usr/share/doc/qt6-base-dev/copyright DESTINATION ${_dest}/licenses/qt
  RENAME debian-copyright COMPONENT reeldeck)
if(REELDECK_WINDOWS_SDK AND EXISTS ${REELDECK_WINDOWS_SDK}/build-qt-mingw.sh)
  install(FILES ${REELDECK_WINDOWS_SDK}/build-qt-mingw.sh DESTINATION ${_dest}/licenses/qt COMPONENT reeldeck)
endif()
install(FILES ${_mingw_licences} DESTINATION ${_dest}/licenses/mingw-runtime COMPONENT reeldeck)
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION ${_dest}/licenses/mingw-runtime
  RENAME gcc-debian-copyright COMPONENT reeldeck)
install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION ${_dest}/licenses/mingw-runtime
  RENAME mingw-w64-debian-copyright COMPONENT reeldeck)

# The installer, named after the project's version; built on request only.
add_custom_target(windows_installer
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-installer.sh --build ${CMAKE_BINARY_DIR}
    --version ${PROJECT_VERSION} --output ${REELDECK_INSTALLER}
  BYPRODUCTS ${REELDECK_INSTALLER}
  USES_TERMINAL VERBATIM)
add_dependencies(windows_installer reeldeck)
foreach(_part IN ITEMS reeldeck_worker reeldeck_avgrab)
  if(TARGET ${_part})
    add_dependencies(windows_installer ${_part})
  endif()
endforeach()
