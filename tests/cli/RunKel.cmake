# Runs one kel invocation of the table in CMakeLists.txt and checks it.
#   KEL        the tool
#   DATA       the fixture folder, copied into WORK first (commands may write)
#   WORK       a scratch folder of this case
#   ARGS       the arguments, separated by "|"
#   STDIN      a fixture file given as standard input (optional)
#   EXIT       the expected exit status
#   OUT        regular expressions standard output must match, separated by
#              "@AND@" (optional)
#   OUT_FILE   a fixture standard output must equal exactly (optional)
#   ERR        a regular expression standard error must match (optional);
#              without it standard error must be empty
#   FILE, FILE_EXPECT  after the run, WORK/FILE must equal fixture FILE_EXPECT
# and, from the environment (kel_io_case in CMakeLists.txt):
#   KEL_PRE        a shell command run in WORK before kel
#   KEL_POST       a shell command run in WORK after it, whose output must
#                  match the regular expression KEL_POST_OUT
#   KEL_FSIZE      the largest file kel may write, in blocks of `ulimit -f`
#   KEL_AS_NOBODY  run kel as an unprivileged user when running as root, so
#                  that permissions bite (SKIPPED without setpriv)
# Whatever the case, kel must leave no temporary file (.NAME.kel-XXXXXX).
if(EXISTS "${WORK}")
  execute_process(COMMAND chmod -R u+rwX "${WORK}")  # a case may have taken write access away
endif()
file(REMOVE_RECURSE "${WORK}")
file(COPY "${DATA}/" DESTINATION "${WORK}")
string(REPLACE "|" ";" args "${ARGS}")
set(input)
if(STDIN)
  set(input INPUT_FILE "${WORK}/${STDIN}")
endif()
set(failures)
if(DEFINED ENV{KEL_PRE})
  execute_process(COMMAND sh -c "$ENV{KEL_PRE}" WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE pre_rc)
  if(NOT pre_rc STREQUAL 0)
    message(FATAL_ERROR "setup failed (${pre_rc}): $ENV{KEL_PRE}")
  endif()
endif()
set(command "${KEL}" ${args})
if(DEFINED ENV{KEL_AS_NOBODY})
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL 0)
    find_program(SETPRIV setpriv)
    if(NOT SETPRIV)
      execute_process(COMMAND chmod -R u+rwX "${WORK}")
      message("SKIPPED: running as root without setpriv, permissions cannot be tested")
      return()
    endif()
    set(command "${SETPRIV}" --reuid=65534 --regid=65534 --clear-groups ${command})
  endif()
endif()
if(DEFINED ENV{KEL_FSIZE})
  set(command sh -c "ulimit -f $ENV{KEL_FSIZE} && exec \"$@\"" sh ${command})
endif()
execute_process(COMMAND ${command} WORKING_DIRECTORY "${WORK}" ${input}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(DEFINED ENV{KEL_POST})
  execute_process(COMMAND sh -c "$ENV{KEL_POST}" WORKING_DIRECTORY "${WORK}"
    OUTPUT_VARIABLE post ERROR_VARIABLE post)
  if(NOT post MATCHES "$ENV{KEL_POST_OUT}")
    string(APPEND failures "`$ENV{KEL_POST}` gives \"${post}\", which does not match /$ENV{KEL_POST_OUT}/\n")
  endif()
endif()
execute_process(COMMAND chmod -R u+rwX "${WORK}")
file(GLOB_RECURSE leftovers "${WORK}/.*.kel-*")
if(leftovers)
  string(APPEND failures "temporary files left behind: ${leftovers}\n")
endif()
if(NOT rc STREQUAL EXIT)
  string(APPEND failures "exit status ${rc}, expected ${EXIT}\n")
endif()
if(DEFINED OUT)
  string(REPLACE ";" "@SEMICOLON@" patterns "${OUT}")  # a ";" within one expression
  string(REPLACE "@AND@" ";" patterns "${patterns}")
  foreach(pattern IN LISTS patterns)
    string(REPLACE "@SEMICOLON@" ";" pattern "${pattern}")
    if(NOT out MATCHES "${pattern}")
      string(APPEND failures "standard output does not match /${pattern}/\n")
    endif()
  endforeach()
endif()
if(OUT_FILE)
  file(READ "${DATA}/${OUT_FILE}" expected)
  if(NOT out STREQUAL expected)
    string(APPEND failures "standard output differs from ${OUT_FILE}\n")
  endif()
endif()
if(DEFINED ERR)
  if(NOT err MATCHES "${ERR}")
    string(APPEND failures "standard error does not match /${ERR}/\n")
  endif()
elseif(NOT err STREQUAL "")
  string(APPEND failures "unexpected standard error\n")
endif()
if(FILE)
  file(READ "${WORK}/${FILE}" actual)
  file(READ "${DATA}/${FILE_EXPECT}" expected)
  if(NOT actual STREQUAL expected)
    string(APPEND failures "${FILE} differs from ${FILE_EXPECT}:\n${actual}\n")
  endif()
endif()
if(failures)
  message(FATAL_ERROR "kel ${args}\n${failures}--- stdout:\n${out}--- stderr:\n${err}")
endif()
