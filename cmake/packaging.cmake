# What `cmake --install` puts where, and the packages CPack builds from it.
include(GNUInstallDirs)

# Same modes whatever the umask of whoever builds or packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGE_VENDOR "The friday13 authors")
set(CPACK_PACKAGE_CONTACT
    "The friday13 authors <maintainers@users.noreply.c-seed-b97a87af.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    # A zip to unpack anywhere: the program beside its README and licence.
    install(TARGETS friday13 RUNTIME DESTINATION .)
    install(FILES README.md LICENSE DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    include(CPack)
    return()
endif()

install(TARGETS friday13)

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
    install(FILES "${gz}" DESTINATION "${destination}")
endfunction()

friday13_gzip(friday13.1 "${CMAKE_INSTALL_MANDIR}/man1")
friday13_gzip(changelog "${CMAKE_INSTALL_DOCDIR}")
install(FILES doc/copyright DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The changelog's newest entry names the version being packaged.
file(STRINGS doc/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^friday13 \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "doc/changelog: the newest entry is not version ${PROJECT_VERSION}")
endif()

# CPack's strip keeps .comment, the compilers' names from the C runtime's start
# files; a package leaves it out too.
if(CMAKE_OBJCOPY)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:friday13>\"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()")
endif()

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The summary above is the synopsis line; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "For every year from 2001 to 2100, friday13 prints on how many
months the 13th falls on a Friday, as a table with one line per year, and
the total over the hundred years (172). It takes no input.")
include(CPack)
