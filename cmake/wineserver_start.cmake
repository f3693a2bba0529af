# The test wineserver_start (cmake/wine.cmake), run as
# cmake -DWINESERVER=... -DWINEBOOT=... -P wineserver_start.cmake: a
# wineserver left from discovery is stopped first, since a second one cannot
# start. The new one and the background processes that wineboot starts write
# to /dev/null, so that CTest does not wait for their output.
execute_process(COMMAND "${WINESERVER}" -k OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND "${WINESERVER}" -w)
foreach(command "${WINESERVER};-p" "${WINEBOOT}")
    execute_process(COMMAND ${command} OUTPUT_FILE /dev/null ERROR_FILE /dev/null
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${command} failed: ${status}")
    endif()
endforeach()
