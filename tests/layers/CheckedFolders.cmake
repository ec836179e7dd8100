# Fails when a folder of a window-free layer has a source that the layer check's list leaves
# out (a folder added to a layer but not to its check).
#   cmake -DLIST=<window-free-files.txt> -DSOURCE=<source tree> -P CheckedFolders.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${LIST}" _lines REGEX "^file=")
set(_listed "")
foreach(_line IN LISTS _lines)
  string(SUBSTRING "${_line}" 5 -1 _path)
  list(APPEND _listed "${_path}")
endforeach()
file(GLOB _expected
  "${SOURCE}/command-line/*.cpp" "${SOURCE}/command-line/*.h"
  "${SOURCE}/platform/include/platform/*.h" "${SOURCE}/platform/src/*.cpp" "${SOURCE}/platform/tools/*.cpp")
set(_missing "")
foreach(_file IN LISTS _expected)
  if(NOT _file IN_LIST _listed)
    string(APPEND _missing "\n  ${_file}")
  endif()
endforeach()
if(_missing)
  message(FATAL_ERROR "Not in the layer check:${_missing}")
endif()
list(LENGTH _expected _count)
message(STATUS "${_count} files of the window-free folders are checked")
