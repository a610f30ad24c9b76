# Writes the manual page of clipweave-cli from its own --help and --version,
# so the page never falls behind the options.
# Usage: cmake -DCLI=path/to/clipweave-cli -DOUT=clipweave-cli.1 -P manpage.cmake

# A sanitizer build's leak report at exit must not fail the page.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
execute_process(COMMAND "${CLI}" --help OUTPUT_VARIABLE help RESULT_VARIABLE rc_help)
execute_process(COMMAND "${CLI}" --version OUTPUT_VARIABLE version RESULT_VARIABLE rc_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc_help EQUAL 0 OR NOT rc_version EQUAL 0)
  message(FATAL_ERROR "${CLI} --help / --version failed")
endif()
string(REGEX REPLACE "^clipweave-cli " "" version "${version}")

# roff: a backslash is written \e, a line must not start with a dot or quote.
function(roff_text out text)
  string(REPLACE "\\" "\\e" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# An option or value column: bold names, italic <values>, real minus signs.
function(roff_term out text)
  roff_text(text "${text}")
  string(REGEX REPLACE "(^|[ ,[])(--?[a-z][a-z-]*)" "\\1\\\\fB\\2\\\\fR" text "${text}")
  string(REGEX REPLACE "(<[a-z.]+>)" "\\\\fI\\1\\\\fR" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

set(page ".TH CLIPWEAVE-CLI 1 \"\" \"clipweave-cli ${version}\" \"User Commands\"\n")
set(section "")
set(in_item FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^Usage: (.*)$")
    roff_term(synopsis "${CMAKE_MATCH_1}")
    string(REPLACE "clipweave\\-cli " "\\fBclipweave\\-cli\\fR " synopsis "${synopsis}")
    string(APPEND page ".SH NAME\nclipweave-cli \\- turn folders of video clips into many videos\n"
                       ".SH SYNOPSIS\n${synopsis}\n.SH DESCRIPTION\n")
  elseif(line MATCHES "^(Options|Arguments|Exit codes):$")
    set(section "${CMAKE_MATCH_1}")
    if(section STREQUAL "Exit codes")
      string(APPEND page ".SH \"EXIT STATUS\"\n")
    else()
      string(TOUPPER "${section}" upper)
      string(APPEND page ".SH ${upper}\n")
    endif()
    set(in_item FALSE)
  elseif(line STREQUAL "")
    set(in_item FALSE)
  elseif(section STREQUAL "")
    roff_text(t "${line}")
    string(APPEND page "${t}\n")
  elseif(line MATCHES "^  ([^ ]|[^ ].*[^ ])  +([^ ].*)$")
    # A term and the start of its description, in two columns.
    roff_term(term "${CMAKE_MATCH_1}")
    roff_text(desc "${CMAKE_MATCH_2}")
    string(APPEND page ".TP\n${term}\n${desc}\n")
    set(in_item TRUE)
  elseif(in_item AND line MATCHES "^ +([^ ].*)$")
    roff_text(desc "${CMAKE_MATCH_1}")
    string(APPEND page "${desc}\n")
  elseif(line MATCHES "^  ([^ ].*)$")
    # A term too long for its column: the description follows below it.
    roff_term(term "${CMAKE_MATCH_1}")
    string(APPEND page ".TP\n${term}\n")
    set(in_item TRUE)
  endif()
endforeach()
string(APPEND page ".SH \"SEE ALSO\"\n.BR ffmpeg (1),\n.BR ffprobe (1)\n")
file(WRITE "${OUT}" "${page}")
