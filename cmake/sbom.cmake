# The bill of materials of one download of a release, in CycloneDX 1.6 JSON:
# the download itself (its name and SHA-256), friday13 (its version and
# licence), each library whose code is inside its program, as the linker's
# map found it (the same list that its notices come from), and, for a .deb,
# the runtime dependencies that the package declares. Run by the release in
# a build environment, as
#
#     cmake -DDOWNLOAD=FILE -DLIBRARIES=FILE -DDISTRO=SUITE -DARCH=ARCH
#           -DVERSION=VERSION -DCOMMIT=COMMIT -P sbom.cmake
#
# which writes FILE.cdx.json. LIBRARIES is a .libraries file of the
# notices (cmake/write_notices.cmake). Every byte follows from those: the
# serial number from the commit and the download's name, the time from
# SOURCE_DATE_EPOCH.
cmake_minimum_required(VERSION 3.25)

get_filename_component(name "${DOWNLOAD}" NAME)
file(SHA256 "${DOWNLOAD}" sha256)
# A fixed namespace of friday13's own for its version 5 UUIDs.
set(namespace 6f1c2a53-8d64-5b0e-9c8e-13f2d0a1b2c3)
string(UUID serial NAMESPACE ${namespace} NAME "${COMMIT} ${name}" TYPE SHA1)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    message(FATAL_ERROR "sbom: SOURCE_DATE_EPOCH is not set")
endif()
string(TIMESTAMP timestamp "%Y-%m-%dT%H:%M:%SZ" UTC)

# purl's version and qualifiers escape what is not plain.
function(purl_escape text variable)
    string(REPLACE "%" "%25" text "${text}")
    string(REPLACE "+" "%2B" text "${text}")
    string(REPLACE ":" "%3A" text "${text}")
    string(REPLACE "~" "%7E" text "${text}")
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

set(bom [[{}]])
string(JSON bom SET "${bom}" "$schema" [["http://cyclonedx.org/schema/bom-1.6.schema.json"]])
string(JSON bom SET "${bom}" bomFormat [["CycloneDX"]])
string(JSON bom SET "${bom}" specVersion [["1.6"]])
string(JSON bom SET "${bom}" serialNumber "\"urn:uuid:${serial}\"")
string(JSON bom SET "${bom}" version 1)
string(JSON bom SET "${bom}" metadata "{
  \"timestamp\": \"${timestamp}\",
  \"component\": {
    \"type\": \"file\", \"bom-ref\": \"download\", \"name\": \"${name}\",
    \"hashes\": [{\"alg\": \"SHA-256\", \"content\": \"${sha256}\"}]
  }
}")
string(JSON bom SET "${bom}" components "[{
  \"type\": \"application\", \"bom-ref\": \"friday13\", \"name\": \"friday13\",
  \"version\": \"${VERSION}\", \"licenses\": [{\"license\": {\"id\": \"MIT\"}}],
  \"purl\": \"pkg:generic/friday13@${VERSION}\"
}]")

set(references "")
file(STRINGS "${LIBRARIES}" libraries)
if(NOT libraries)
    message(FATAL_ERROR "sbom: ${LIBRARIES} names no library")
endif()
foreach(line IN LISTS libraries)
    if(NOT line MATCHES "^([^ :]+):([^ ]+) ([^ ]+) ([^ ]+) (.+)$")
        message(FATAL_ERROR "sbom: ${LIBRARIES}: not a library: ${line}")
    endif()
    set(package "${CMAKE_MATCH_1}")
    set(package_arch "${CMAKE_MATCH_2}")
    set(version "${CMAKE_MATCH_3}")
    set(source "${CMAKE_MATCH_4}")
    set(licence "${CMAKE_MATCH_5}")
    purl_escape("${version}" purl_version)
    set(purl "pkg:deb/debian/${package}@${purl_version}?arch=${package_arch}&distro=${DISTRO}")
    string(JSON index LENGTH "${bom}" components)
    string(JSON bom SET "${bom}" components ${index} "{
      \"type\": \"library\", \"bom-ref\": \"${purl}\", \"name\": \"${package}\",
      \"version\": \"${version}\", \"purl\": \"${purl}\",
      \"licenses\": [{\"expression\": \"${licence}\"}],
      \"properties\": [{\"name\": \"debian:source\", \"value\": \"${source}\"}]
    }")
    list(APPEND references "\"${purl}\"")
endforeach()

# A .deb's runtime dependencies, as its Depends field declares them.
if(name MATCHES "\\.deb$")
    execute_process(COMMAND dpkg-deb --field "${DOWNLOAD}" Depends OUTPUT_VARIABLE depends
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE ", " ";" depends "${depends}")
    foreach(dependency IN LISTS depends)
        string(REGEX MATCH "^[^ (|]+" package "${dependency}")
        set(purl "pkg:deb/debian/${package}?arch=${ARCH}&distro=${DISTRO}")
        string(JSON index LENGTH "${bom}" components)
        string(JSON bom SET "${bom}" components ${index} "{
          \"type\": \"library\", \"bom-ref\": \"${purl}\", \"name\": \"${package}\",
          \"scope\": \"required\", \"purl\": \"${purl}\",
          \"properties\": [{\"name\": \"debian:depends\", \"value\": \"${dependency}\"}]
        }")
        list(APPEND references "\"${purl}\"")
    endforeach()
endif()

list(JOIN references ", " references)
string(JSON bom SET "${bom}" dependencies "[
  {\"ref\": \"download\", \"dependsOn\": [\"friday13\"]},
  {\"ref\": \"friday13\", \"dependsOn\": [${references}]}
]")
file(WRITE "${DOWNLOAD}.cdx.json" "${bom}\n")
