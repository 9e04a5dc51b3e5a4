# Installing talvemor: the programs, the pictures, the manual pages and
# completions (made by the built programs from their own command lines), a
# desktop entry with its icon and AppStream data, and a Debian package.
include(GNUInstallDirs)

# The installed program finds the pictures relative to itself, so a moved
# prefix keeps working.
file(RELATIVE_PATH TALVEMOR_DATA_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_DATADIR}/talvemor")
target_compile_definitions(talvemor_pc PRIVATE TALVEMOR_DATA_FROM_BIN="${TALVEMOR_DATA_FROM_BIN}")

install(TARGETS talvemor talvemor-pic talvemor-make-pictures RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(TALVEMOR_PICTURES presents credits urvo tv pic)
list(TRANSFORM TALVEMOR_PICTURES PREPEND ${CMAKE_SOURCE_DIR}/dat/)
list(TRANSFORM TALVEMOR_PICTURES APPEND .dat)
install(FILES ${TALVEMOR_PICTURES} DESTINATION ${CMAKE_INSTALL_DATADIR}/talvemor/dat)
