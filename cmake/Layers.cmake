# The layers of the main program's flat folder (docs/STYLE.md, "Layers").
# wxJIVUpdater/CMakeLists.txt lists every module (a header and/or a source with one stem)
# once: in ZARNU_ENGINE_MODULES (wxBase, net and xml only) or in ZARNU_WINDOW_MODULES.
# Configuring fails when a module of the folder is in neither list or in both, and when an
# engine module takes a name that marks a window module. The build fails (zarnu_layer_check)
# when a file of a window-free layer includes a window header.

# A module whose name ends in one of these words is a window module.
set(ZARNU_WINDOW_NAME_ENDINGS Window Panel Dialog Button UI Icon Frame)

# zarnu_check_module_lists(<dir> ENGINE <modules...> WINDOW <modules...>)
function(zarnu_check_module_lists dir)
  cmake_parse_arguments(L "" "" "ENGINE;WINDOW" ${ARGN})
  file(GLOB _files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  set(_problems "")
  set(_seen "")
  foreach(_file IN LISTS _files)
    get_filename_component(_stem ${_file} NAME_WE)
    if(_stem IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_stem})
    if(_stem IN_LIST L_ENGINE AND _stem IN_LIST L_WINDOW)
      string(APPEND _problems "\n  ${_stem}: in both ZARNU_ENGINE_MODULES and ZARNU_WINDOW_MODULES")
    elseif(NOT _stem IN_LIST L_ENGINE AND NOT _stem IN_LIST L_WINDOW)
      string(APPEND _problems "\n  ${_stem}: add it to ZARNU_ENGINE_MODULES or ZARNU_WINDOW_MODULES")
    endif()
  endforeach()
  foreach(_stem IN LISTS L_ENGINE L_WINDOW)
    if(NOT _stem IN_LIST _seen)
      string(APPEND _problems "\n  ${_stem}: listed, but ${_stem}.h/.cpp does not exist")
    endif()
  endforeach()
  foreach(_stem IN LISTS L_ENGINE)
    foreach(_ending IN LISTS ZARNU_WINDOW_NAME_ENDINGS)
      if(_stem MATCHES "${_ending}$")
        string(APPEND _problems "\n  ${_stem}: an engine module's name never ends in \"${_ending}\"")
      endif()
    endforeach()
  endforeach()
  if(_problems)
    message(FATAL_ERROR "The module lists of ${dir}/CMakeLists.txt do not match the folder "
                        "(docs/STYLE.md, \"Layers\"):${_problems}")
  endif()
endfunction()

# zarnu_window_free_files(<files...>): files that must include no window header.
function(zarnu_window_free_files)
  set_property(GLOBAL APPEND PROPERTY ZARNU_WINDOW_FREE_FILES ${ARGN})
endfunction()

# zarnu_window_modules(<modules...>): modules whose headers are window headers.
function(zarnu_window_modules)
  set_property(GLOBAL APPEND PROPERTY ZARNU_WINDOW_MODULE_NAMES ${ARGN})
endfunction()

# Called once every folder has named its files: the check runs in every build whose
# window-free files changed (target zarnu_layer_check) and as the test Layers.WindowFreeIncludes.
function(zarnu_add_layer_check)
  get_property(_files GLOBAL PROPERTY ZARNU_WINDOW_FREE_FILES)
  get_property(_modules GLOBAL PROPERTY ZARNU_WINDOW_MODULE_NAMES)
  list(REMOVE_DUPLICATES _files)
  set(_text "")
  foreach(_module IN LISTS _modules)
    string(APPEND _text "window=${_module}\n")
  endforeach()
  foreach(_file IN LISTS _files)
    string(APPEND _text "file=${_file}\n")
  endforeach()
  set(_list ${CMAKE_BINARY_DIR}/layers/window-free-files.txt)
  file(CONFIGURE OUTPUT ${_list} CONTENT "${_text}")
  set(_script ${CMAKE_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake)
  set(_stamp ${CMAKE_BINARY_DIR}/layers/checked.stamp)
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} -DLIST=${_list} -P ${_script}
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${_files} ${_list} ${_script}
    COMMENT "Checking that the engine, vyx and the platform include no window header"
    VERBATIM)
  add_custom_target(zarnu_layer_check ALL DEPENDS ${_stamp})
  if(ZARNU_BUILD_TESTS)
    add_test(NAME Layers.WindowFreeIncludes
             COMMAND ${CMAKE_COMMAND} -DLIST=${_list} -P ${_script})
  endif()
endfunction()
