# REPORT_UPLOAD_PATH at configuration: a value that cannot be sent as given is refused with its
# reason; one that can, however long and whatever it holds besides, is configured and reaches the
# program's settings header as a C++ literal of the same text.
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=... -P uploadpath_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(failures 0)

# configure(NAME VALUE DIALOG): configures the project into WORK_DIR/NAME with the path VALUE;
# sets result and output (both streams).
function(configure name value dialog)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${name} -G ${GENERATOR}
            -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DREPORT_UPLOAD_PATH=${value}"
            -DCRASHREPORTER_BUILD_DIALOG=${dialog} -DBUILD_TESTING=OFF
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(result ${status} PARENT_SCOPE)
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

# refused(NAME VALUE REASON): the configuration fails and says REASON (a regular expression).
function(refused name value reason)
  configure(${name} "${value}" OFF)
  # CMake wraps a message's lines: the reason is looked for with its white space made one space.
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${output}")
  if(result EQUAL 0 OR NOT said MATCHES "${reason}")
    message(SEND_ERROR "${name}: expected a refusal saying '${reason}'; status ${result}:\n${output}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

string(ASCII 9 tab)
string(ASCII 10 lf)
string(ASCII 13 cr)
refused(noSlash "upload.php" "must begin with '/'.*another server")
refused(empty "" "must begin with '/'")
refused(fragment "/upload.php?key=1#top" "holds a '#'.*fragment.*never sent.*%23")
refused(tab "/upload${tab}php" "control character.*%09")
refused(lineBreak "/upload.php${cr}${lf}Host: elsewhere" "control character")

# Sendable as given: long (past 255 and 2,083 characters), with an escaped '#', a space, a quote,
# a backslash and non-ASCII text; the literal carries the same characters.
string(REPEAT "segment/" 400 long)
set(value "/api/${long}\"q\"\\x/%23 é?key=a&b")
configure(accepted "${value}" ON)
set(header ${WORK_DIR}/accepted/dialog/buildsettings.h)
if(NOT result EQUAL 0 OR NOT EXISTS ${header})
  message(SEND_ERROR "accepted: the configuration failed; status ${result}:\n${output}")
  math(EXPR failures "${failures} + 1")
else()
  file(STRINGS ${header} defined ENCODING UTF-8 REGEX "^#define REPORT_UPLOAD_PATH ")
  set(expected "#define REPORT_UPLOAD_PATH \"/api/${long}\\\"q\\\"\\\\x/%23 é?key=a&b\"")
  if(NOT defined STREQUAL expected)
    message(SEND_ERROR "accepted: the header defines\n${defined}\ninstead of\n${expected}")
    math(EXPR failures "${failures} + 1")
  endif()
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
