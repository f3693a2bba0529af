# Read by CPack once for each package it builds: which components go into it.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_COMPONENTS_ALL program doc)
    # dpkg-shlibdeps reads a cross-built program with the objdump of its
    # architecture.
    set(ENV{DEB_HOST_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
    # Against a sysroot: dpkg-shlibdeps finds the libraries there, and their
    # symbols file in its DEBIAN/, as in a package's build tree.
    if(CPACK_FRIDAY13_SYSROOT)
        set(dir "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps")
        file(REMOVE_RECURSE "${dir}")
        file(WRITE "${dir}/debian/control" "Source: friday13\n\nPackage: friday13\nArchitecture: any\n")
        execute_process(COMMAND dpkg-shlibdeps -O "-S${CPACK_FRIDAY13_SYSROOT}"
                                "-e${CPACK_FRIDAY13_PROGRAM}"
                        WORKING_DIRECTORY "${dir}" OUTPUT_VARIABLE substvars
                        RESULT_VARIABLE status ERROR_VARIABLE error)
        string(REGEX MATCH "shlibs:Depends=([^\n]+)" _ "${substvars}")
        if(NOT status EQUAL 0 OR NOT CMAKE_MATCH_1)
            message(FATAL_ERROR "dpkg-shlibdeps found no Depends for ${CPACK_FRIDAY13_PROGRAM} "
                                "in ${CPACK_FRIDAY13_SYSROOT}: ${error}")
        endif()
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
    endif()
elseif(CPACK_GENERATOR STREQUAL "TGZ")
    set(CPACK_COMPONENTS_ALL static doc)
    # Unpacked, it makes one directory of its own.
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
