# Fails when a source of a window-free layer (the engine, vyx, the platform stand-in) includes
# a window header: a wxWidgets header outside wxBase, net and xml, a header of the GTK stack,
# or the header of one of the window modules.
#   cmake -DLIST=<file> -P CheckLayerIncludes.cmake
# <file> holds one "key=value" per line: "window=<module>" for each window module (the stem
# of its header) and "file=<path>" for each source or header to check.
# Exit status 0 when every file is clean; otherwise each include found is printed as
# "<path>:<line>: includes the window header <name>" and the script fails.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED LIST OR NOT EXISTS "${LIST}")
  message(FATAL_ERROR "CheckLayerIncludes: LIST=<file> is needed")
endif()

# The headers of wxBase, net and xml (wxWidgets 3.2): every other wx/ header belongs to the
# window libraries (core, adv, html, webview...), even where it compiles without them.
set(_wx_base_headers
  afterstd any anystr app apptrait archive arrstr atomic base64 beforestd buffer build
  chartype checkeddelete chkconf clntdata cmdargs cmdline compiler confbase config convauto
  cpp crt datetime datstrm dde debug defs dir dlimpexp dlist dynarray dynlib dynload encconv
  event eventfilter evtloop evtloopsrc except features ffile file fileconf filefn filename
  filesys flags fontenc fontmap fs_arc fs_filter fs_mem fs_zip hash hashmap hashset iconloc
  init intl iosfwrap ioswrap ipc ipcbase kbdstate language link list localedefs log longlong
  lzmastream math memconf memory memtext mimetype module mousestate msgout msgqueue mstream
  numformatter object platform platinfo power process ptr_scpd ptr_shrd recguard regex rtti
  scopedarray scopedptr scopeguard secretstore sharedptr snglinst sstream stack stackwalk
  stdpaths stdstream stockitem stopwatch strconv stream string stringimpl stringops strvararg
  sysopt tarstrm textbuf textfile thread time timer tls tokenzr tracker translation txtstrm
  typeinfo types uilocale unichar uri ustring utils variant vector version versioninfo volume
  weakref wfstream wxchar wxcrt wxcrtbase wxcrtvararg wxprec xlocale xti xti2 xtictor
  xtihandler xtiprop xtistrm xtitypes zipstrm zstream fswatcher
  # net
  fs_inet sckaddr sckipc sckstrm socket url webrequest
  # xml
  xtixml)
# Folders of wx/ whose headers belong to the base libraries.
set(_wx_base_folders meta unix protocol xml)
# Header folders of the window stack below wxWidgets.
set(_gui_stack_prefixes gtk/ gdk/ gdk-pixbuf/ atk/ atk-bridge webkit2/ webkit/ X11/ cairo pango)

file(STRINGS "${LIST}" _entries)
set(_window_modules "")
set(_files "")
foreach(_entry IN LISTS _entries)
  if(_entry MATCHES "^window=(.+)$")
    list(APPEND _window_modules "${CMAKE_MATCH_1}")
  elseif(_entry MATCHES "^file=(.+)$")
    list(APPEND _files "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(_found 0)
foreach(_file IN LISTS _files)
  if(NOT EXISTS "${_file}")
    continue()
  endif()
  file(STRINGS "${_file}" _lines)
  set(_number 0)
  foreach(_line IN LISTS _lines)
    math(EXPR _number "${_number} + 1")
    if(NOT _line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(_header "${CMAKE_MATCH_2}")
    set(_window OFF)
    if(_header MATCHES "^wx/(.+)\\.h$")
      set(_name "${CMAKE_MATCH_1}")
      if(_name MATCHES "^([^/]+)/")
        if(NOT CMAKE_MATCH_1 IN_LIST _wx_base_folders)
          set(_window ON)
        endif()
      elseif(NOT _name IN_LIST _wx_base_headers)
        set(_window ON)
      endif()
    else()
      foreach(_prefix IN LISTS _gui_stack_prefixes)
        string(FIND "${_header}" "${_prefix}" _at)
        if(_at EQUAL 0)
          set(_window ON)
        endif()
      endforeach()
      get_filename_component(_stem "${_header}" NAME_WE)
      if(_header MATCHES "\\.h$" AND _stem IN_LIST _window_modules)
        set(_window ON)
      endif()
    endif()
    if(_window)
      message("${_file}:${_number}: includes the window header ${_header}")
      set(_found 1)
    endif()
  endforeach()
endforeach()

if(_found)
  message(FATAL_ERROR "A window-free layer (engine, vyx, platform) must not include window "
          "headers: move the code that needs a window into a window module (docs/STYLE.md, "
          "\"Layers\").")
endif()
