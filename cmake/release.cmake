# Builds, tests and packages every artifact of a release, from the root of a
# clone, as root, on a Debian amd64 machine that has mmdebstrap:
#
#     cmake -P cmake/release.cmake
#
# Each artifact is built and tested in the build environment of its Debian
# release (cmake/environment.cmake), which is made or reused first. It writes
# to build/release/ the source tarball, a .deb and a static tarball for each
# Linux architecture, the Windows zip, the source of every version of the C
# library that the static programs contain, the build record
# (friday13-VERSION.buildinfo) and last SHA256SUMS over exactly those files;
# with FRIDAY13_SIGNING_KEY set in the environment, also SHA256SUMS.asc.
# Everything is made in build/release-work/ and moved to build/release/ only
# once all of it passed, so a failure leaves no release behind. With
# -DFRIDAY13_RELEASE_TESTS=OFF (before -P) it builds the same bytes and runs
# no test. With -DFRIDAY13_BUILDINFO=FILE it rebuilds the release that FILE
# records: it makes each environment again at the versions recorded, stops
# naming any package and version that the archive no longer has, and fails
# unless every artifact comes out the same.
#
# The same commit gives the same bytes: every timestamp is SOURCE_DATE_EPOCH
# (by default the time of the last commit), every step runs under umask 022,
# in UTC and in the C locale, in an environment where the source is /src, so
# that nothing of the builder's leaks in.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/environment.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/buildinfo.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/notices.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/signing.cmake)

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(out "${root}/build/release")
set(work "${root}/build/release-work")
set(stage "${work}/release")
if(NOT DEFINED FRIDAY13_RELEASE_TESTS)
    set(FRIDAY13_RELEASE_TESTS ON)
endif()

find_program(git git REQUIRED)
function(git_output variable)
    execute_process(COMMAND "${git}" ${ARGN} WORKING_DIRECTORY "${root}"
                    OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    set(${variable} "${output}" PARENT_SCOPE)
endfunction()

# A release is rebuilt from its commit, so the work tree must be that commit.
git_output(changed status --porcelain --untracked-files=no)
if(changed)
    message(FATAL_ERROR "release: tracked files have uncommitted changes, so the release could "
                        "not be rebuilt from its commit; commit or stash them first:\n${changed}")
endif()
git_output(commit rev-parse HEAD)

file(STRINGS "${root}/CMakeLists.txt" project_line REGEX "^project\\(friday13 VERSION ")
string(REGEX MATCH "VERSION ([0-9.]+)" _ "${project_line}")
set(version "${CMAKE_MATCH_1}")

# The environments enter a root of their own with chroot.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
    message(FATAL_ERROR "release: the build environments need root (for mmdebstrap, mount and "
                        "chroot): run it as root")
endif()
foreach(tool IN ITEMS mmdebstrap unshare chroot)
    find_program(path_${tool} ${tool} NO_CACHE)
    if(NOT path_${tool})
        message(FATAL_ERROR "release: ${tool} is missing (see the README's Release section)")
    endif()
endforeach()

# The environments: the release of each architecture, and Windows'.
friday13_architectures(arches)
set(releases ${friday13_windows_release})
foreach(arch IN LISTS arches)
    list(APPEND releases ${${arch}_release})
endforeach()
list(REMOVE_DUPLICATES releases)
list(SORT releases)
foreach(release IN LISTS releases)
    set(record_${release} "")
endforeach()

if(DEFINED FRIDAY13_BUILDINFO)
    get_filename_component(FRIDAY13_BUILDINFO "${FRIDAY13_BUILDINFO}" ABSOLUTE)
    friday13_buildinfo_read("${FRIDAY13_BUILDINFO}")
    if(NOT buildinfo_commit STREQUAL commit)
        message(FATAL_ERROR "release: ${FRIDAY13_BUILDINFO} records commit ${buildinfo_commit}, "
                            "and this is ${commit}: check that commit out first")
    endif()
    set(ENV{SOURCE_DATE_EPOCH} "${buildinfo_epoch}")
    if(NOT buildinfo_releases STREQUAL releases)
        message(FATAL_ERROR "release: ${FRIDAY13_BUILDINFO} records the environments "
                            "${buildinfo_releases}, and this commit builds in ${releases}")
    endif()
    file(MAKE_DIRECTORY "${root}/build")
    foreach(release IN LISTS releases)
        set(record_${release} "${root}/build/release-${release}.record")
        file(WRITE "${record_${release}}" "${buildinfo_record_${release}}")
    endforeach()
endif()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    git_output(epoch log -1 --format=%ct)
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
set(ENV{TZ} UTC)
set(ENV{LC_ALL} C)
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} "${cores}")
friday13_signing_key(signing_key)

message(STATUS "release ${version} of ${commit}, SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}, "
               "tests ${FRIDAY13_RELEASE_TESTS}")
# An earlier release goes first, so that a failure leaves none behind.
file(REMOVE_RECURSE "${out}" "${work}")
foreach(release IN LISTS releases)
    set(environment_${release} "${friday13_environments}/${release}")
    friday13_environment(${release} "${environment_${release}}" "${record_${release}}")
endforeach()
file(MAKE_DIRECTORY "${stage}" "${work}/logs")

# Temporary directories, removed however the release ends.
set(temporary "")
function(release_cleanup)
    foreach(directory IN LISTS temporary)
        execute_process(COMMAND chmod -R u+w "${directory}" ERROR_QUIET)
        file(REMOVE_RECURSE "${directory}")
    endforeach()
endfunction()
function(release_fail)
    release_cleanup()
    string(JOIN "" text ${ARGN})
    message(FATAL_ERROR "release: ${text}; no release was written")
endfunction()

# Runs one step in the environment of release: each command in turn under
# umask 022, their output in the step's log. Prints a line as it starts and
# as it ends, with the time taken; on a failure, the end of the log, and
# stops the release. Commands are separated by the word THEN.
function(release_step name release)
    set(log "${work}/logs/${name}.log")
    friday13_in_root("${environment_${release}}" prefix)
    # The clock, which string(TIMESTAMP) would not read: it honours
    # SOURCE_DATE_EPOCH.
    execute_process(COMMAND date +%s OUTPUT_VARIABLE start)
    message(STATUS "${name} ...")
    set(command "")
    foreach(word IN LISTS ARGN ITEMS THEN)
        if(NOT word STREQUAL "THEN")
            list(APPEND command "${word}")
            continue()
        endif()
        string(JOIN " " shown ${command})
        file(APPEND "${log}" "\$ ${shown}\n")
        execute_process(COMMAND ${prefix} sh -c "umask 022 && exec \"\$@\"" sh ${command}
                        OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
        file(APPEND "${log}" "${output}")
        if(NOT status EQUAL 0)
            string(LENGTH "${output}" length)
            if(length GREATER 6000)
                math(EXPR from "${length} - 6000")
                string(SUBSTRING "${output}" ${from} -1 output)
            endif()
            message(NOTICE "${output}")
            release_fail("${name} failed (${shown}: ${status}); the whole log is ${log}")
        endif()
        set(command "")
    endforeach()
    execute_process(COMMAND date +%s OUTPUT_VARIABLE end)
    math(EXPR seconds "${end} - ${start}")
    message(STATUS "${name}: done in ${seconds} s")
endfunction()

# The source: exactly the files tracked at the commit, with git's fixed
# owners and times, modes 644 and 755, and line ends as committed, whatever
# the builder's git configuration says.
friday13_host_arch(host)
set(main_release ${${host}_release})
set(source "friday13-${version}.tar.gz")
release_step(source ${main_release}
    git -c safe.directory=* -c tar.umask=0022 -c core.autocrlf=false archive --format=tar
        "--prefix=friday13-${version}/" -o "/src/build/release-work/release/friday13-${version}.tar"
        "${commit}" THEN
    gzip -9n "/src/build/release-work/release/friday13-${version}.tar")
set(artifacts "${source}")

# Every binary package, each built afresh by its preset in its environment.
set(presets "")
foreach(arch IN LISTS arches)
    list(APPEND presets "linux-${arch}")
    set(release_linux-${arch} ${${arch}_release})
    list(APPEND artifacts "linux-${arch}/friday13_${version}_${arch}.deb"
                          "linux-${arch}/friday13-${version}-linux-${arch}.tar.gz")
endforeach()
list(APPEND presets windows)
set(release_windows ${friday13_windows_release})
list(APPEND artifacts "windows/friday13-${version}-win64.zip")

set(options "")
if(NOT FRIDAY13_RELEASE_TESTS)
    set(options -DBUILD_TESTING=OFF)
endif()
foreach(preset IN LISTS presets)
    set(test THEN ctest --preset ${preset})
    if(NOT FRIDAY13_RELEASE_TESTS)
        set(test "")
    endif()
    release_step(${preset} ${release_${preset}}
        cmake --preset ${preset} --fresh ${options} THEN
        cmake --build --preset ${preset} ${test} THEN
        cpack --preset ${preset})
endforeach()

# The distcheck: the source tarball alone, unpacked outside any git work
# tree and read-only, builds out of its tree, passes its tests, installs, and
# the installed program prints the report that the tests checked. Nothing may
# be written into the tree.
set(check /tmp/friday13-distcheck)
set(host_check "${environment_${main_release}}${check}")
list(APPEND temporary "${host_check}")
release_cleanup()
file(ARCHIVE_EXTRACT INPUT "${stage}/${source}" DESTINATION "${host_check}")
set(tree "${host_check}/friday13-${version}")
function(tree_manifest variable)
    file(GLOB_RECURSE files LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
    list(SORT files)
    set(manifest "")
    foreach(file IN LISTS files)
        set(hash "directory")
        if(NOT IS_DIRECTORY "${tree}/${file}")
            file(SHA256 "${tree}/${file}" hash)
        endif()
        string(APPEND manifest "${hash} ${file}\n")
    endforeach()
    set(${variable} "${manifest}" PARENT_SCOPE)
endfunction()
tree_manifest(before)
set(test THEN ctest --test-dir "${check}/build" --output-on-failure --no-tests=error)
if(NOT FRIDAY13_RELEASE_TESTS)
    set(test "")
endif()
release_step(distcheck ${main_release}
    chmod -R a-w "${check}/friday13-${version}" THEN
    cmake -S "${check}/friday13-${version}" -B "${check}/build" ${options} THEN
    cmake --build "${check}/build" ${test} THEN
    env "DESTDIR=${check}/stage" cmake --install "${check}/build" --prefix /usr/local)
tree_manifest(after)
if(NOT before STREQUAL after)
    release_fail("the distcheck's build wrote into its source tree")
endif()
friday13_in_root("${environment_${main_release}}" prefix)
execute_process(COMMAND ${prefix} "${check}/stage/usr/local/bin/friday13" OUTPUT_VARIABLE installed
                RESULT_VARIABLE status)
execute_process(COMMAND ${prefix} "${check}/build/friday13" OUTPUT_VARIABLE built)
string(REGEX MATCHALL "\n" lines "${installed}")
list(LENGTH lines lines)
if(NOT status EQUAL 0 OR NOT installed STREQUAL built OR NOT lines EQUAL 103
   OR NOT installed MATCHES "\nCelkem - 172\n$")
    release_fail("the distcheck's installed program (status ${status}) did not print the "
                 "report of the program it built and tested:\n${installed}")
endif()
release_cleanup()

# The source of every version of the C library that the static programs
# contain, as each environment's glibc-source has it.
set(names "")
foreach(release IN LISTS releases)
    file(STRINGS "${environment_${release}}/etc/friday13/record" sources REGEX "^sources ")
    foreach(line IN LISTS sources)
        string(REPLACE " " ";" line "${line}")
        list(GET line 2 libc_version)
        # Named by the Debian version: the upstream tarball of one upstream
        # version differs from one Debian revision to the next.
        friday13_glibc_tarball("${libc_version}" upstream)
        set(tarball "glibc-${libc_version}.tar.xz")
        set(from "${environment_${release}}/glibc-source/${libc_version}/${upstream}")
        file(COPY_FILE "${from}" "${stage}/${tarball}")
        # Debian's patches and build files (the package's debian/
        # directory), as a tarball of fixed owners, order and times.
        set(debian "glibc-${libc_version}-debian.tar")
        release_step(glibc-${libc_version} ${release}
            tar --sort=name --owner=0 --group=0 --numeric-owner --format=gnu
                "--mtime=@$ENV{SOURCE_DATE_EPOCH}" --mode=go-w,u+w,a+rX
                -C /glibc-source/${libc_version} -cf /src/build/release-work/release/${debian} debian THEN
            xz -9 --threads=1 /src/build/release-work/release/${debian})
        list(APPEND names "${tarball}" "${debian}.xz")
    endforeach()
endforeach()
list(REMOVE_DUPLICATES names)

# The build record, then SHA256SUMS, in sha256sum's format and sorted by
# name: they are there only when everything before them passed.
foreach(artifact IN LISTS artifacts)
    get_filename_component(name "${artifact}" NAME)
    get_filename_component(build "${artifact}" DIRECTORY)
    if(build)
        file(COPY_FILE "${root}/build/${artifact}" "${stage}/${name}")
    endif()
    list(APPEND names "${name}")
endforeach()
list(SORT names)
set(buildinfo "friday13-${version}.buildinfo")
set(records "")
foreach(release IN LISTS releases)
    list(APPEND records "${environment_${release}}/etc/friday13/record")
endforeach()
friday13_buildinfo_write("${stage}/${buildinfo}" "${stage}" "${version}" "${commit}"
                         "$ENV{SOURCE_DATE_EPOCH}" "${releases}" "${records}" "${names}")
if(DEFINED FRIDAY13_BUILDINFO)
    friday13_buildinfo_compare_checksums("${stage}" "${names}" differ)
    if(differ)
        list(JOIN differ ", " differ)
        message(FATAL_ERROR "release: these artifacts differ from ${FRIDAY13_BUILDINFO}: "
                            "${differ}; the rebuilt files are in ${stage}")
    endif()
    message(STATUS "release: every artifact is the same as ${FRIDAY13_BUILDINFO} records")
endif()
list(APPEND names "${buildinfo}")
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
    file(SHA256 "${stage}/${name}" hash)
    string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${stage}/SHA256SUMS" "${sums}")
if(signing_key)
    friday13_sign("${signing_key}" "${stage}/SHA256SUMS")
endif()
file(RENAME "${stage}" "${out}")
list(LENGTH names count)
message(STATUS "release ${version}: ${count} files and SHA256SUMS in ${out}")
