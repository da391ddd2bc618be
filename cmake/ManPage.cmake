# cmake -DHELP2MAN=PATH -DPROGRAM=PATH -DPAGE=PATH -P ManPage.cmake: makes
# PROGRAM's man page PAGE from its --help and --version with help2man. The
# page's NAME line is the first paragraph of the help after its usage lines;
# the help's "Exit status:" heading, a subsection of OPTIONS to help2man,
# becomes the page's own EXIT STATUS section.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${failed}")
endif()
string(REGEX REPLACE "^Usage:[^\n]*\n(  or:[^\n]*\n)*" "" description "${help}")
string(REGEX REPLACE "\n\n.*" "" summary "${description}")
string(REGEX REPLACE "[ \n]+" " " summary "${summary}")
string(REGEX REPLACE "\\.$" "" summary "${summary}")
string(SUBSTRING "${summary}" 0 1 first)
string(SUBSTRING "${summary}" 1 -1 rest)
string(TOLOWER "${first}" first)
execute_process(COMMAND ${HELP2MAN} --no-info --name "${first}${rest}" ${PROGRAM}
                OUTPUT_VARIABLE page RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}: ${failed}")
endif()
set(heading ".SS \"Exit status:\"\n")
string(FIND "${page}" "${heading}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} --help has no \"Exit status:\" heading over an indented list")
endif()
string(REPLACE "${heading}" ".SH \"EXIT STATUS\"\n" page "${page}")
file(WRITE ${PAGE} "${page}")
