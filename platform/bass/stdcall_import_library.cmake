# cmake -DDLLTOOL=... -DDEF=... -DDLL=... -DIMPLIB=... -P stdcall_import_library.cmake
#
# A DLL linked with --kill-at exports "BASS_Init", while callers compiled against the headers ask
# for "BASS_Init@20" (the standard call convention's name). The linker's own import library would
# offer only the plain names, so it is made again here from the linker's .def output: each
# "plain = plain@n" line becomes "plain@n", and dlltool -k maps that symbol to the plain export.
file(STRINGS ${DEF} lines)
set(decorated "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[ \t]*[A-Za-z0-9_]+ = ([A-Za-z0-9_]+@[0-9]+)" "    \\1" line "${line}")
  string(APPEND decorated "${line}\n")
endforeach()
file(WRITE ${DEF}.decorated "${decorated}")
execute_process(COMMAND ${DLLTOOL} -k -d ${DEF}.decorated -D ${DLL} -l ${IMPLIB} COMMAND_ERROR_IS_FATAL ANY)
