# Installing talvemor: the programs, the pictures, the manual pages and
# completions (made by the built programs from their own command lines), a
# desktop entry with its icon and AppStream data, and a Debian package.
include(GNUInstallDirs)

set(TALVEMOR_PROGRAMS talvemor talvemor-pic)
foreach(t talvemor-flash talvemor-make-pictures)
  if(TARGET ${t})
    list(APPEND TALVEMOR_PROGRAMS ${t})
  endif()
endforeach()
install(TARGETS ${TALVEMOR_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The window host and the recorder, where talvemor looks for them relative
# to its bin/ (app/CMakeLists.txt).
set(TALVEMOR_PLUGINS)
foreach(t talvemor-window talvemor-recorder)
  if(TARGET ${t})
    list(APPEND TALVEMOR_PLUGINS ${t})
  endif()
endforeach()
if(TALVEMOR_PLUGINS)
  install(TARGETS ${TALVEMOR_PLUGINS} LIBRARY DESTINATION ${TALVEMOR_PLUGIN_DIR})
endif()
set(TALVEMOR_PICTURES presents credits urvo tv pic)
list(TRANSFORM TALVEMOR_PICTURES PREPEND ${CMAKE_SOURCE_DIR}/dat/)
list(TRANSFORM TALVEMOR_PICTURES APPEND .dat)
install(FILES ${TALVEMOR_PICTURES} DESTINATION ${CMAKE_INSTALL_DATADIR}/talvemor/dat)

# Files the built programs make: they run at build time, so a cross build
# needs an emulator for them.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "talvemor: cross build without an emulator: no manual pages, completions or icons")
  set(TALVEMOR_MADE_FILES OFF)
else()
  set(TALVEMOR_MADE_FILES ON)
endif()

# zsh looks in vendor-completions for the system's packages (prefix /usr)
# and in site-functions for local installs; the prefix is known only when
# installing, so the choice is made then.
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(TALVEMOR_ZSH_COMPLETIONS "share/zsh/vendor-completions")
  else()
    set(TALVEMOR_ZSH_COMPLETIONS "share/zsh/site-functions")
  endif()
]])

# Manual pages are installed compressed, as Debian has them (gzip is
# essential there); -n keeps the name and time out, so builds are alike.
find_program(TALVEMOR_GZIP gzip REQUIRED)

# Everything the rules here install, and nothing else (no tests): what
# play.sh builds, so that cmake --install works after it. Each program and
# each file made at build time joins it where its install rule is made.
add_custom_target(programs)
add_dependencies(programs ${TALVEMOR_PROGRAMS} ${TALVEMOR_PLUGINS})

# talvemor_docs(TARGET SECTION): TARGET --generate-docs writes its manual
# page and completions, installed where man, bash-completion and zsh look.
function(talvemor_docs target section)
  set(dir ${CMAKE_BINARY_DIR}/docs/${target})
  set(page ${dir}/${target}.${section})
  set(files ${page} ${page}.gz ${dir}/${target}.bash ${dir}/_${target})
  add_custom_command(OUTPUT ${files}
    COMMAND ${target} --generate-docs ${dir}
    COMMAND ${TALVEMOR_GZIP} -9nkf ${page}
    DEPENDS ${target}
    COMMENT "Manual page and completions of ${target}"
    VERBATIM)
  add_custom_target(${target}-docs ALL DEPENDS ${files})
  add_dependencies(programs ${target}-docs)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  install(FILES ${dir}/${target}.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${target})
  install(FILES ${dir}/_${target} DESTINATION "\${TALVEMOR_ZSH_COMPLETIONS}")
endfunction()

if(TALVEMOR_MADE_FILES)
  talvemor_docs(talvemor 6)
  talvemor_docs(talvemor-pic 1)
  if(TARGET talvemor-flash)
    talvemor_docs(talvemor-flash 1)
  endif()
endif()
# The icons are drawn by the picture maker (FreeType).
if(TALVEMOR_MADE_FILES AND TARGET talvemor-make-pictures)
  talvemor_docs(talvemor-make-pictures 1)

  # The icon: the TV set of the show's TV picture, drawn at each size.
  set(TALVEMOR_ICON_SIZES 16 22 24 32 48 64 128 256)
  set(icons)
  foreach(n ${TALVEMOR_ICON_SIZES})
    list(APPEND icons ${CMAKE_BINARY_DIR}/icons/${n}x${n}/apps/talvemor.png)
  endforeach()
  add_custom_command(OUTPUT ${icons}
    COMMAND talvemor-make-pictures --icons ${CMAKE_BINARY_DIR}/icons
    DEPENDS talvemor-make-pictures
    COMMENT "Icons of talvemor"
    VERBATIM)
  add_custom_target(talvemor-icons ALL DEPENDS ${icons})
  add_dependencies(programs talvemor-icons)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/packaging/talvemor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/talvemor.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian package: cpack -G DEB in the build folder (needs dpkg-dev and
# file). Its dependencies come from the libraries the programs link.
set(CPACK_PACKAGE_NAME talvemor)
set(CPACK_PACKAGE_VENDOR "The TALVEMOR developers")
set(CPACK_PACKAGE_CONTACT "The TALVEMOR developers <talvemor@invalid>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "faithful port of a 1990s VGA graphics show")
# The package's long description (CPack puts the summary line first).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "TALVEMOR plays a VGA graphics show of the 1990s at 320 x 200 with 256
colours, exact to the bit: melting pictures, flashing title sprites, a
flickering TV, a perspective floor and a glowing particle swarm. It plays
in a window or a terminal and can record itself as a video.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# talvemor-make-pictures draws with these fonts; the show itself needs none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-dejavu-core)
set(CPACK_GENERATOR DEB)
include(CPack)
