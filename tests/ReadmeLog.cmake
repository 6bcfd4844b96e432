# Runs a program of the README or of a reference page in an empty folder and compares what it
# writes to standard error with the log block the page shows after it. Line numbers of the
# library's sources read <line>, the folder it runs in <dir>.
#   cmake -DPROGRAM=<program> -DEXPECTED=<log block> -DPAGE=<page> -DRUN_DIR=<folder>
#         -P ReadmeLog.cmake
file(REMOVE_RECURSE "${RUN_DIR}")
file(MAKE_DIRECTORY "${RUN_DIR}")
execute_process(COMMAND "${PROGRAM}" WORKING_DIRECTORY "${RUN_DIR}" OUTPUT_QUIET
    ERROR_VARIABLE LOGGED)
string(REGEX REPLACE "\\.cpp:[0-9]+ in " ".cpp:<line> in " LOGGED "${LOGGED}")
string(REPLACE "${RUN_DIR}" "<dir>" LOGGED "${LOGGED}")
string(REGEX REPLACE "at line [0-9]+ in " "at line <line> in " LOGGED "${LOGGED}")
file(READ "${EXPECTED}" WANTED)
file(REMOVE_RECURSE "${RUN_DIR}")
if(NOT LOGGED STREQUAL WANTED)
    message(FATAL_ERROR "${PROGRAM} logs:\n${LOGGED}\nwhere ${PAGE} shows:\n${WANTED}")
endif()
