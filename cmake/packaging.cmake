# What `cmake --install` puts where, and the packages CPack builds from it.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/notices.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/downloads.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/host.cmake)

# Same modes whatever the umask of whoever builds or packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGE_VENDOR "The friday13 authors")
set(CPACK_PACKAGE_CONTACT
    "The friday13 authors <maintainers@users.noreply.c-seed-b97a87af.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The homepage that the packages name: a release gives its own, and every
# preset sets it empty again, so that none outlives the build it was for.
set(FRIDAY13_HOMEPAGE_URL "" CACHE STRING
    "The homepage that the packages name (empty: HOMEPAGE_URL of project())")
if(FRIDAY13_HOMEPAGE_URL)
    set(CPACK_PACKAGE_HOMEPAGE_URL "${FRIDAY13_HOMEPAGE_URL}")
else()
    set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
endif()
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CPACK_PACKAGE_HOMEPAGE_URL}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
set(CPACK_STRIP_FILES ON)

# Windows and WebAssembly: one archive to unpack anywhere, the program
# beside its README, licence and notices; the WebAssembly program also
# with what runs it under node, and stripped as it is linked
# (cmake/wasm32-wasi.cmake).
if(WIN32 OR CMAKE_SYSTEM_PROCESSOR STREQUAL "wasm32")
    if(WIN32)
        set(build windows)
        set(CPACK_GENERATOR ZIP)
    else()
        set(build wasm)
        set(CPACK_GENERATOR TGZ)
        set(CPACK_STRIP_FILES OFF)
        install(FILES cmake/wasi.cjs DESTINATION . COMPONENT program)
    endif()
    install(TARGETS friday13 RUNTIME DESTINATION . COMPONENT program)
    install(FILES README.md LICENSE DESTINATION . COMPONENT doc)
    if(FRIDAY13_NOTICES)
        friday13_link_notices(friday13 ${build} friday13${CMAKE_EXECUTABLE_SUFFIX} notices)
        install(FILES "${notices}" DESTINATION . RENAME NOTICES.txt COMPONENT doc)
    endif()
    # Its members in the order that CPack gives components and their files
    # (by name), as the tarball's: without components, it adds them in the
    # order in which the file system lists its staging directory, which
    # differs from one machine to another.
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
    # The archive's name, less its extension, and the directory it unpacks into.
    friday13_downloads(${build} ${PROJECT_VERSION} archive)
    string(REGEX REPLACE "\\.(zip|tar\\.gz)$" "" CPACK_PACKAGE_FILE_NAME "${archive}")
    include(CPack)
    return()
endif()

# The Debian name of the architecture built for: the toolchain's, or this
# machine's.
if(FRIDAY13_ARCH)
    set(arch "${FRIDAY13_ARCH}")
else()
    friday13_host_arch(arch)
    if(NOT arch)
        string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" arch)
    endif()
endif()

# Three components: the dynamic program, the documentation, and for the
# tarball only the static program with the README and licence. A plain
# `cmake --install` installs the first two; the .deb holds the same (Debian
# links programs dynamically), the tarball the other two.

# A program in its component. A stripped install, such as CPack's, also
# removes .comment, the compilers' names from the C runtime's start files,
# which strip keeps.
function(friday13_install_program target component)
    install(TARGETS ${target} COMPONENT ${component} ${ARGN})
    if(CMAKE_OBJCOPY)
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
                    COMMAND_ERROR_IS_FATAL ANY)
            endif()" COMPONENT ${component} ${ARGN})
    endif()
endfunction()

friday13_install_program(friday13 program)
# The static tarball carries the notices of the libraries linked into its
# program, which only the builds that ship it find.
if(TARGET friday13_static AND FRIDAY13_NOTICES)
    set(static_tarball ON)
    friday13_install_program(friday13_static static EXCLUDE_FROM_ALL)
    # Nothing but a static program goes into the tarball, whoever builds it.
    if(NOT CMAKE_READELF)
        message(FATAL_ERROR "the static tarball's check needs readelf: install Debian's package binutils")
    endif()
    install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" -DREADELF=${CMAKE_READELF}
                      \"-DPROGRAM=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/friday13\"
                      -P \"${CMAKE_CURRENT_LIST_DIR}/static_check.cmake\" COMMAND_ERROR_IS_FATAL ANY)"
            COMPONENT static EXCLUDE_FROM_ALL)
    install(FILES README.md LICENSE DESTINATION . COMPONENT static EXCLUDE_FROM_ALL)
    friday13_link_notices(friday13_static linux-${arch} bin/friday13 notices)
    # The .deb's program needs no notices (only start files, under licences
    # that ask for none, are linked into it), but its bill of materials
    # names them all the same.
    friday13_link_notices(friday13 linux-${arch} usr/bin/friday13 unused)
    install(FILES "${notices}" DESTINATION . RENAME NOTICES.txt COMPONENT static EXCLUDE_FROM_ALL)
endif()

# Compressed docs are gzip -9n: best compression and no timestamp, so that the
# package is the same whenever it is built.
find_program(FRIDAY13_GZIP gzip REQUIRED)
function(friday13_gzip source destination)
    set(gz "${PROJECT_BINARY_DIR}/doc/${source}.gz")
    file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/doc")
    execute_process(COMMAND "${FRIDAY13_GZIP}" -9n -c "${PROJECT_SOURCE_DIR}/doc/${source}"
                    OUTPUT_FILE "${gz}" COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY
                 CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/doc/${source}")
    install(FILES "${gz}" DESTINATION "${destination}" COMPONENT doc)
endfunction()

friday13_gzip(friday13.1 "${CMAKE_INSTALL_MANDIR}/man1")
friday13_gzip(changelog "${CMAKE_INSTALL_DOCDIR}")
install(FILES doc/copyright DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT doc)

# The changelog's newest entry names the version being packaged.
file(STRINGS doc/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^friday13 \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "doc/changelog: the newest entry is not version ${PROJECT_VERSION}")
endif()

set(CPACK_GENERATOR DEB)
if(static_tarball)
    list(APPEND CPACK_GENERATOR TGZ)
endif()
# Which components each package holds, and the tarball's name.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack_contents.cmake")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# The .deb's name, and the tarball's, less .tar.gz, which is also the
# directory it unpacks into.
friday13_downloads(linux-${arch} ${PROJECT_VERSION} names)
list(GET names 0 CPACK_DEBIAN_FILE_NAME)
list(GET names 1 tarball)
string(REGEX REPLACE "\\.tar\\.gz$" "" CPACK_PACKAGE_FILE_NAME "${tarball}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${arch}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Cross-built, the program links the C library of the sysroot, which no
# package of this machine's holds: its Depends then comes from the symbols
# files of the sysroot's packages (cmake/cpack_contents.cmake).
if(FRIDAY13_SYSROOT)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_FRIDAY13_SYSROOT "${FRIDAY13_SYSROOT}")
    set(CPACK_FRIDAY13_PROGRAM "${PROJECT_BINARY_DIR}/friday13")
endif()
# The summary above is the synopsis line; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "For every year from 2001 to 2100, friday13 prints on how many
months the 13th falls on a Friday, as a table with one line per year, and
the total over the hundred years (172). It takes no input.")
include(CPack)
