# Vornel for 64-bit Windows: the program with everything it loads beside it, as a
# zip (`cpack -G ZIP`) and an installer (`cpack -G NSIS`); make-windows.sh runs both.
# VORNEL_WINDOWS_PREFIXES names the file, written by windows/build-libraries.sh, that
# says where the cross-built libraries are.
include(${VORNEL_WINDOWS_PREFIXES})

# The program's icon, drawn from the same SVG at the sizes Windows asks for.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
set(icon_sizes 16 24 32 48 64 256)
set(icon_pngs)
foreach(size IN LISTS icon_sizes)
  list(APPEND icon_pngs ${CMAKE_CURRENT_BINARY_DIR}/icon-${size}.png)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/icon-${size}.png
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o icon-${size}.png ${CMAKE_CURRENT_SOURCE_DIR}/vornel.svg
    DEPENDS vornel.svg WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} VERBATIM)
endforeach()
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/vornel.ico
  COMMAND ${ICOTOOL} -c -o vornel.ico ${icon_pngs}
  DEPENDS ${icon_pngs} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} VERBATIM)
configure_file(vornel.manifest.in vornel.manifest @ONLY)
configure_file(vornel.rc.in vornel.rc @ONLY)
# Made here, compiled into both programs in app/: a target of its own carries it across.
add_custom_target(vornel_icon DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/vornel.ico)
foreach(program vornel vornel_console)
  target_sources(${program} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/vornel.rc)
  add_dependencies(${program} vornel_icon)
endforeach()
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/vornel.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/vornel.ico;${CMAKE_CURRENT_BINARY_DIR}/vornel.manifest")

# What the program loads: Qt with its Windows platform plugin, its style, its SVG
# icon support and its network module (the local socket to a chooser already open);
# OpenCV; FFmpeg; the compiler's runtime.
set(qt ${VORNEL_WINDOWS_QT})
file(GLOB opencv_dlls ${VORNEL_WINDOWS_OPENCV}/x64/mingw/bin/libopencv_*.dll ${VORNEL_WINDOWS_OPENCV}/bin/libopencv_*.dll)
# The preview is the program's own Qt window: OpenCV's window library is not carried.
list(FILTER opencv_dlls EXCLUDE REGEX "highgui")
file(GLOB ffmpeg_dlls ${VORNEL_WINDOWS_FFMPEG}/bin/*.dll)
set(runtime_dlls)
foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "the compiler has no ${name}")
  endif()
  list(APPEND runtime_dlls ${path})
endforeach()
install(TARGETS vornel vornel_console RUNTIME DESTINATION .)
install(FILES ${opencv_dlls} ${ffmpeg_dlls} ${runtime_dlls}
  ${qt}/bin/Qt5Core.dll ${qt}/bin/Qt5Gui.dll ${qt}/bin/Qt5Widgets.dll ${qt}/bin/Qt5Svg.dll
  ${VORNEL_WINDOWS_QT_NETWORK}/bin/Qt5Network.dll
  DESTINATION .)
install(FILES ${qt}/plugins/platforms/qwindows.dll DESTINATION platforms)
install(FILES ${qt}/plugins/styles/qwindowsvistastyle.dll DESTINATION styles)
install(FILES ${qt}/plugins/imageformats/qsvg.dll ${qt}/plugins/imageformats/qico.dll
  ${VORNEL_WINDOWS_QT_JPEG}/plugins/imageformats/qjpeg.dll DESTINATION imageformats)
install(FILES ${qt}/plugins/iconengines/qsvgicon.dll DESTINATION iconengines)
# Qt looks for its plugins beside the program, never where the libraries were built.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/qt.conf "[Paths]\nPrefix = .\nPlugins = .\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qt.conf DESTINATION .)

# The licence of every library carried, and Vornel's own.
foreach(folder IN LISTS VORNEL_WINDOWS_LICENSES)
  install(DIRECTORY ${folder}/ DESTINATION licenses)
endforeach()
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION licenses RENAME gcc-runtime.txt)
install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION licenses RENAME mingw-w64-winpthreads.txt)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

# The libraries come with their symbols; users need none of them.
install(CODE "
  file(GLOB_RECURSE carried \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.exe\"
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.com\")
  foreach(file IN LISTS carried)
    execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded \${file} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"cannot strip \${file}\")
    endif()
  endforeach()")

# Packages: vornel-<version>-win64.zip, a folder that runs as it is, and the installer.
set(CPACK_PACKAGE_NAME vornel)
set(CPACK_PACKAGE_VENDOR "The Vornel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn a movie into a trail movie")
set(CPACK_PACKAGE_FILE_NAME vornel-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Vornel)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Vornel)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_EXECUTABLES vornel Vornel)  # the Start menu's entry, with the program's icon
# The program sits at the top of the installed folder, not in CPack's default bin\.
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON ${CMAKE_CURRENT_BINARY_DIR}/vornel.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_CURRENT_BINARY_DIR}/vornel.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME vornel.exe)
set(CPACK_NSIS_DISPLAY_NAME Vornel)
set(CPACK_NSIS_PACKAGE_NAME Vornel)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# "Open with" for MP4, MOV and AVI movies: the window takes the movie, shows the run
# and its result. The uninstaller takes every key back. Each text is made whole with
# CONCAT: set() with several strings makes a list, whose ";" NSIS reads as a comment.
string(CONCAT open_with_install
  "WriteRegStr SHCTX 'Software\\Classes\\Applications\\vornel.exe' 'FriendlyAppName' 'Vornel'\n"
  "WriteRegStr SHCTX 'Software\\Classes\\Applications\\vornel.exe\\DefaultIcon' '' '$INSTDIR\\vornel.exe,0'\n"
  "WriteRegStr SHCTX 'Software\\Classes\\Applications\\vornel.exe\\shell\\open\\command' '' '\"$INSTDIR\\vornel.exe\" --window \"%1\"'\n")
string(CONCAT open_with_uninstall
  "DeleteRegKey SHCTX 'Software\\Classes\\Applications\\vornel.exe'\n"
  # What Qt's file dialog remembers (its last folder), kept where every Qt program keeps it.
  "DeleteRegKey HKCU 'Software\\QtProject\\OrganizationDefaults\\FileDialog'\n"
  "DeleteRegKey /ifempty HKCU 'Software\\QtProject\\OrganizationDefaults'\n"
  "DeleteRegKey /ifempty HKCU 'Software\\QtProject'\n")
foreach(extension .mp4 .mov .avi)
  string(APPEND open_with_install
    "WriteRegStr SHCTX 'Software\\Classes\\Applications\\vornel.exe\\SupportedTypes' '${extension}' ''\n"
    "WriteRegStr SHCTX 'Software\\Classes\\${extension}\\OpenWithList\\vornel.exe' '' ''\n")
  # The list and the type's key go too where the installer made them: only when empty,
  # so that a machine's own (its other programs, its default one) stay.
  string(APPEND open_with_uninstall
    "DeleteRegKey SHCTX 'Software\\Classes\\${extension}\\OpenWithList\\vornel.exe'\n"
    "DeleteRegKey /ifempty SHCTX 'Software\\Classes\\${extension}\\OpenWithList'\n"
    "DeleteRegKey /ifempty SHCTX 'Software\\Classes\\${extension}'\n")
endforeach()
string(APPEND open_with_uninstall "DeleteRegKey /ifempty SHCTX 'Software\\Classes\\Applications'\n")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "${open_with_install}")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "${open_with_uninstall}")

# Debian's NSIS makes 32-bit installers unless told otherwise, and a 64-bit Windows
# without its 32-bit part can't run those: CMake's own template, asked for 64 bits.
file(READ ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in nsis_template)
string(FIND "${nsis_template}" "\n" first_line_end)
string(SUBSTRING "${nsis_template}" 0 ${first_line_end} first_line)
string(SUBSTRING "${nsis_template}" ${first_line_end} -1 rest)
# Its uninstaller leaves the vendor's key behind, empty: taken too.
set(vendor_key "DeleteRegKey /ifempty SHCTX \"Software\\@CPACK_PACKAGE_VENDOR@\\@CPACK_PACKAGE_INSTALL_REGISTRY_KEY@\"")
string(REPLACE "${vendor_key}" "${vendor_key}\n  DeleteRegKey /ifempty SHCTX \"Software\\@CPACK_PACKAGE_VENDOR@\"" rest "${rest}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/nsis/NSIS.template.in
  "${first_line}\nUnicode true\nTarget amd64-unicode${rest}")
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_BINARY_DIR}/nsis)
set(CPACK_GENERATOR "ZIP;NSIS")
include(CPack)
