# Stops unless PROGRAM is a static program: no program interpreter and no
# shared library, so that it runs on any Linux of its architecture. Run as
#   cmake -DREADELF=... -DPROGRAM=... -P static_check.cmake
# by the install of the static tarball's program, and by its test.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${READELF}" -lW -dW "${PROGRAM}" OUTPUT_VARIABLE headers
                ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "static check: ${READELF} could not read ${PROGRAM}: ${error}")
endif()
string(REGEX MATCHALL "Requesting program interpreter: [^]]*|\\(NEEDED\\)[^\n]*" found "${headers}")
if(found)
    list(JOIN found "; " found)
    message(FATAL_ERROR "static check: ${PROGRAM} is not a static program (${found})")
endif()
