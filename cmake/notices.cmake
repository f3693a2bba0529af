# The notices of a statically linked program, for the builds that ship one
# (FRIDAY13_NOTICES): packaging.cmake links each such program through
# friday13_link_notices(), and the build then writes its notices with the
# machinery's notices command (ship/release/notices.py), on the machine's python3.

# Links target with a map, and writes from it notices/TARGET.txt in the
# build directory: the notices of program (the target's path in its
# archive) of build (linux-ARCH or windows), whose path it sets the
# variable named notices to; and notices/TARGET.libraries.
function(friday13_link_notices target build program notices)
    set(arch "")
    if(build MATCHES "^linux-(.+)$")
        set(arch "${CMAKE_MATCH_1}")
    endif()
    find_program(FRIDAY13_DPKG_QUERY dpkg-query)
    if(NOT FRIDAY13_DPKG_QUERY)
        message(FATAL_ERROR "the notices of the programs name Debian's packages: "
                            "dpkg-query (Debian's package dpkg) is missing")
    endif()
    find_program(FRIDAY13_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
    if(NOT FRIDAY13_PYTHON)
        message(FATAL_ERROR "the notices of the programs are written by the machine's python3: "
                            "/usr/bin/python3 (Debian's package python3) is missing")
    endif()
    set(base "${PROJECT_BINARY_DIR}/notices/${target}")
    set(write "${PROJECT_SOURCE_DIR}/ship/release/notices.py")
    file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/notices")
    target_link_options(${target} PRIVATE "LINKER:-Map=${base}.map")
    add_custom_command(
        OUTPUT "${base}.txt" "${base}.libraries"
        COMMAND "${FRIDAY13_PYTHON}" -m ship notices --map ${base}.map --program ${program}
                --output ${base}.txt --build ${build} --arch=${arch}
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        DEPENDS ${target} "${write}"
        COMMENT "Finding the packages of the code linked into ${target}")
    add_custom_target(${target}_notices ALL DEPENDS "${base}.txt")
    set(${notices} "${base}.txt" PARENT_SCOPE)
endfunction()
