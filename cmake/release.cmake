# Builds, tests and packages every artifact of a release, from the root of a
# clone, as any user, on a Debian amd64 machine that can make and enter the
# build environments (friday13_require_machine, cmake/environment/common.cmake):
#
#     cmake -P cmake/release.cmake
#
# Each artifact is built and tested in the build environment of its Debian
# release (cmake/environment/), which is made or reused first, and kept as
# it is until the release ends, whatever other runs do meanwhile; each step
# is a script of cmake/release/ run there. It writes
# to build/release/ the source tarball, a .deb and a static tarball for each
# Linux architecture, the Windows zip, the source of every version of the C
# library that the static programs contain, the build record
# (friday13-VERSION.buildinfo), the download page (index.html) and last
# SHA256SUMS over exactly those files;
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
# that nothing of the builder's leaks in. A release is made only from
# environments checked against the archive: FRIDAY13_OFFLINE is refused.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/environment/use.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/downloads.cmake)

friday13_require_machine(release)
if(DEFINED ENV{FRIDAY13_OFFLINE})
    message(FATAL_ERROR "release: FRIDAY13_OFFLINE is set, and a release is made only from "
                        "environments checked against the archive: unset it")
endif()

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
# One release at a time in a checkout, and no environment command that
# writes one of its build directories meanwhile: a second waits for the
# first, which goes on as if alone.
friday13_lock("${root}/build/release.lock"
              "release: waiting for the release running in ${root} to end (${root}/build/release.lock)")
# Its targets, one build directory each.
friday13_architectures(arches)
friday13_targets(targets)
foreach(target IN LISTS targets)
    friday13_lock_build(${target} release)
endforeach()
set(out "${root}/build/release")
set(work "${root}/build/release-work")
set(stage "${work}/release")
if(NOT DEFINED FRIDAY13_RELEASE_TESTS)
    set(FRIDAY13_RELEASE_TESTS ON)
endif()
set(tests yes)
if(NOT FRIDAY13_RELEASE_TESTS)
    set(tests no)
endif()

find_program(git git REQUIRED)
# Runs a command of the machinery (ship/) on this machine, from the source's
# root, where its package is; sets answer to what it prints. When it fails,
# it has said why, and the release stops, saying what failed.
function(friday13_machinery what)
    execute_process(COMMAND ${friday13_python} -m ship ${ARGN} WORKING_DIRECTORY "${root}"
                    OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "release: ${what}, as said above; no release was written")
    endif()
    set(answer "${output}" PARENT_SCOPE)
endfunction()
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

friday13_version(version)

# The environments: the Debian release of each target.
set(suites "")
foreach(target IN LISTS targets)
    friday13_target_suite(${target} suite_${target})
    list(APPEND suites ${suite_${target}})
endforeach()
list(REMOVE_DUPLICATES suites)
list(SORT suites)

if(DEFINED FRIDAY13_BUILDINFO)
    get_filename_component(FRIDAY13_BUILDINFO "${FRIDAY13_BUILDINFO}" ABSOLUTE)
    # The record must be of this commit and these environments; it pins
    # each environment's versions, and gives the time.
    friday13_machinery("the build record ${FRIDAY13_BUILDINFO} cannot be rebuilt here"
                       record pin "${FRIDAY13_BUILDINFO}" --commit "${commit}" --out "${root}/build"
                       ${suites})
    set(ENV{SOURCE_DATE_EPOCH} "${answer}")
    foreach(suite IN LISTS suites)
        set(pinned_${suite} "${root}/build/release-${suite}.pinned")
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
# The signatures (ship/signing.py), with the key that FRIDAY13_SIGNING_KEY
# names in the builder's own gpg keyring.
set(signing_key "$ENV{FRIDAY13_SIGNING_KEY}")
if(signing_key)
    friday13_machinery("the signing failed" signing check "${signing_key}")
else()
    message(STATUS "release: no signature: FRIDAY13_SIGNING_KEY names no key")
endif()
# Where the release is published, and its apt repository in apt/ there.
set(url "$ENV{FRIDAY13_REPOSITORY_URL}")
if(NOT url)
    set(url "https://www.example.org/friday13/apt")
endif()
if(NOT url MATCHES "^(.+)/apt/*$")
    message(FATAL_ERROR "release: FRIDAY13_REPOSITORY_URL is '${url}', and it is the address of "
                        "the release followed by /apt (see doc/maintainers.md)")
endif()
set(published "${CMAKE_MATCH_1}")
set(fingerprint -)
if(signing_key)
    friday13_machinery("the signing failed" signing fingerprint "${signing_key}")
    set(fingerprint "${answer}")
endif()

message(STATUS "release ${version} of ${commit}, SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}, "
               "tests ${FRIDAY13_RELEASE_TESTS}")
# An earlier release goes first, so that a failure leaves none behind.
file(REMOVE_RECURSE "${out}" "${work}")
foreach(suite IN LISTS suites)
    friday13_environment_use(${suite} "${pinned_${suite}}")
    friday13_environment_dir(${suite} environment_${suite})
endforeach()
file(MAKE_DIRECTORY "${stage}" "${work}/logs")

function(release_fail)
    string(JOIN "" text ${ARGN})
    message(FATAL_ERROR "release: ${text}; no release was written")
endfunction()

# Runs one step, a command (a script of cmake/release/, or a command of ship/),
# in the environment of suite, its output in the step's log. Prints a line
# as it starts and as it ends, with the time taken; on a failure, the end of
# the log, and stops the release.
set(steps /src/cmake/release)
function(release_step name suite)
    set(log "${work}/logs/${name}.log")
    friday13_in_root("${environment_${suite}}" prefix)
    # The clock, which string(TIMESTAMP) would not read: it honours
    # SOURCE_DATE_EPOCH.
    execute_process(COMMAND date +%s OUTPUT_VARIABLE start)
    message(STATUS "${name} ...")
    execute_process(COMMAND ${prefix} ${ARGN}
                    OUTPUT_FILE "${log}" ERROR_FILE "${log}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        file(READ "${log}" output)
        string(LENGTH "${output}" length)
        if(length GREATER 6000)
            math(EXPR from "${length} - 6000")
            string(SUBSTRING "${output}" ${from} -1 output)
        endif()
        message(NOTICE "${output}")
        string(JOIN " " shown ${ARGN})
        release_fail("${name} failed (${shown}: ${status}); the whole log is ${log}")
    endif()
    execute_process(COMMAND date +%s OUTPUT_VARIABLE end)
    math(EXPR seconds "${end} - ${start}")
    message(STATUS "${name}: done in ${seconds} s")
endfunction()

set(staged /src/build/release-work/release)
friday13_host_arch(host)
set(main_suite ${${host}_suite})
friday13_downloads(source ${version} source)
release_step(source ${main_suite} sh ${steps}/source-tarball.sh "${source}" "${commit}" "${staged}")
set(artifacts "${source}")

# Every binary package, each built afresh in its environment.
foreach(target IN LISTS targets)
    friday13_downloads(${target} ${version} downloads)
    list(TRANSFORM downloads PREPEND "${target}/")
    list(APPEND artifacts ${downloads})
    friday13_target_preset(${target} preset)
    release_step(${target} ${suite_${target}} sh ${steps}/build-target.sh ${preset} ${tests})
endforeach()
unset(ENV{FRIDAY13_ARCH})

# The distcheck, from the source tarball alone.
release_step(distcheck ${main_suite} sh ${steps}/distcheck.sh "${staged}/${source}" ${tests})

# The source of every version of the C library that the static programs
# contain, as each environment's glibc-source has it.
set(names "")
foreach(suite IN LISTS suites)
    friday13_read_packages("${environment_${suite}}/${friday13_packages_file}" sources PART sources)
    foreach(line IN LISTS sources)
        string(REPLACE " " ";" line "${line}")
        list(GET line 1 libc_version)
        # Named by the Debian version: the upstream tarball of one upstream
        # version differs from one Debian revision to the next.
        friday13_glibc_tarball("${libc_version}" upstream)
        friday13_downloads(glibc-${libc_version} ${version} libc_files)
        list(TRANSFORM libc_files PREPEND "${staged}/" OUTPUT_VARIABLE paths)
        release_step(glibc-${libc_version} ${suite} sh ${steps}/glibc-source.sh "${libc_version}"
                     "${upstream}" ${paths})
        list(APPEND names ${libc_files})
    endforeach()
endforeach()
list(REMOVE_DUPLICATES names)

# Each binary download, and beside it its bill of materials, from the
# libraries that the notices found in its program.
foreach(artifact IN LISTS artifacts)
    get_filename_component(name "${artifact}" NAME)
    get_filename_component(target "${artifact}" DIRECTORY)
    list(APPEND names "${name}")
    if(NOT target)
        continue()
    endif()
    file(COPY_FILE "${root}/build/${artifact}" "${stage}/${name}")
    set(program friday13)
    if(name MATCHES "\\.tar\\.gz$")
        set(program friday13_static)
    endif()
    set(arch ${host})
    if(target MATCHES "^linux-(.+)$")
        set(arch ${CMAKE_MATCH_1})
    endif()
    release_step(sbom-${name} ${main_suite} python3 -m ship sbom "${staged}/${name}"
                 --libraries "/src/build/${target}/notices/${program}.libraries"
                 --distro "${suite_${target}}" --arch "${arch}" --version "${version}"
                 --commit "${commit}")
    list(APPEND names "${name}.cdx.json")
endforeach()

# The apt repository of the .debs, with the keyring and the sources snippet
# that a user installs: only with a key, since apt refuses an unsigned one.
# Its signatures come last, as SHA256SUMS.asc does.
friday13_downloads(apt ${version} apt_files)
list(GET apt_files 0 keyring)
list(GET apt_files 1 sources)
if(signing_key)
    release_step(apt-repository ${main_suite} sh ${steps}/apt-repository.sh "${staged}" "${staged}/apt"
                 ${arches})
    friday13_machinery("the signing failed" signing export "${signing_key}" "${stage}/${keyring}")
    release_step(apt-sources ${main_suite} python3 -m ship sources "${staged}/${sources}"
                 --url "${url}" --keyring "${keyring}")
    file(GLOB_RECURSE repository RELATIVE "${stage}" "${stage}/apt/*")
    list(APPEND names ${repository} ${apt_files})
else()
    message(STATUS "release: no apt repository: apt refuses an unsigned one, and "
                   "FRIDAY13_SIGNING_KEY names no key")
endif()

# The build record, then SHA256SUMS, in sha256sum's format and sorted by
# name: they are there only when everything before them passed.
list(SORT names)
friday13_downloads(buildinfo ${version} buildinfo)
set(lists "")
foreach(suite IN LISTS suites)
    list(APPEND lists "--environment=${suite}=${environment_${suite}}/${friday13_packages_file}")
endforeach()
friday13_machinery("the build record could not be written"
                   record write "${stage}/${buildinfo}" --dir "${stage}" --version "${version}"
                   --commit "${commit}" --arch "${host}" --epoch "$ENV{SOURCE_DATE_EPOCH}" ${lists}
                   ${names})
if(DEFINED FRIDAY13_BUILDINFO)
    friday13_machinery("the rebuild differs from its record"
                       record compare "${FRIDAY13_BUILDINFO}" --dir "${stage}" ${names})
endif()
list(APPEND names "${buildinfo}")
# The download page, of every file so far, given their names.
set(page_names "")
foreach(arch IN ITEMS ARCH ${arches})
    friday13_downloads(linux-${arch} ${version} files)
    list(JOIN files : files)
    list(APPEND page_names "--linux=${arch}:${files}")
endforeach()
friday13_downloads(windows ${version} zip)
release_step(download-page ${main_suite} python3 -m ship page "${staged}" --version "${version}"
             "--base=${published}" "--fingerprint=${fingerprint}" --host ${host} --source "${source}"
             --buildinfo "${buildinfo}" --zip "${zip}" --keyring "${keyring}" --sources "${sources}"
             ${page_names})
list(APPEND names index.html)
list(SORT names)
release_step(checksums ${main_suite} python3 -m ship checksums "${staged}" ${names})
if(signing_key)
    friday13_machinery("the signing failed" signing sign "${signing_key}" "${stage}/SHA256SUMS")
    friday13_machinery("the signing failed"
                       signing sign-repository "${signing_key}" "${stage}/apt/dists/stable")
endif()
file(RENAME "${stage}" "${out}")
list(LENGTH names count)
message(STATUS "release ${version}: ${count} files and SHA256SUMS in ${out}")
