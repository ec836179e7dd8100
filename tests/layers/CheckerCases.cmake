# Runs CheckLayerIncludes.cmake on one planted file per case and compares its verdict.
#   cmake -DCHECKER=<script> -DWORK=<scratch folder> -P CheckerCases.cmake
# Each case: "<expected: window|clean>|<the file's line>".
set(_cases
  "window|#include <wx/frame.h>"
  "window|#include <wx/panel.h>"
  "window|#include <wx/image.h>"
  "window|#include <wx/generic/hyperlink.h>"
  "window|  #  include   <wx/webview.h>"
  "window|#include \"WEJProductRowUI.h\""
  "window|#include <gtk/gtk.h>"
  "window|#include <gdk-pixbuf/gdk-pixbuf.h>"
  "window|#include <atk/atk.h>"
  "clean|#include <wx/string.h>"
  "clean|#include <wx/event.h>"
  "clean|#include <wx/xml/xml.h>"
  "clean|#include <wx/protocol/http.h>"
  "clean|#include \"Logger.h\""
  "clean|#include \"platform/Files.h\""
  "clean|// #include <wx/frame.h>"
  "clean|#include \"WEJProductRowData.h\"")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(_failures "")
set(_index 0)
foreach(_case IN LISTS _cases)
  math(EXPR _index "${_index} + 1")
  string(FIND "${_case}" "|" _bar)
  string(SUBSTRING "${_case}" 0 ${_bar} _expected)
  math(EXPR _start "${_bar} + 1")
  string(SUBSTRING "${_case}" ${_start} -1 _line)
  set(_file "${WORK}/Case${_index}.cpp")
  # The planted line comes second, so the reported line number is checked too.
  file(WRITE "${_file}" "// case ${_index}\n${_line}\nint f() { return 0; }\n")
  file(WRITE "${WORK}/list${_index}.txt" "window=WEJProductRowUI\nwindow=App\nfile=${_file}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DLIST=${WORK}/list${_index}.txt -P ${CHECKER}
                  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(_expected STREQUAL "window")
    string(FIND "${_err}" "${_file}:2: includes the window header" _reported)
    if(_status EQUAL 0 OR _reported EQUAL -1)
      string(APPEND _failures "\n  not caught: ${_line} (status ${_status}): ${_err}")
    endif()
  elseif(NOT _status EQUAL 0)
    string(APPEND _failures "\n  refused a clean file: ${_line}: ${_err}")
  endif()
endforeach()
if(_failures)
  message(FATAL_ERROR "The layer check gave the wrong verdict:${_failures}")
endif()
message(STATUS "${_index} cases")
