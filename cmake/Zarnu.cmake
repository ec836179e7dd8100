# Shared build settings.
set(ZARNU_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# Precompiled wx headers: later machines may have only two cores.
function(zarnu_wx_pch target kind)
  if(kind STREQUAL "gui")
    target_precompile_headers(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch_gui.h)
  else()
    target_precompile_headers(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch_base.h)
  endif()
endfunction()

# A stand-in for an outside Windows library: an ELF shared object with the library's exact
# file name (<dll_name>.dll) whose only visible symbols are its C exports. Each name after
# the define prefix builds the variant without that export (<PREFIX>_WITHOUT_<export>).
# zarnu_outside_dll(<target> <source> <dll_name> <output_dir> <define_prefix> [missing exports...])
function(zarnu_outside_dll target source dll_name output_dir define_prefix)
  add_library(${target} SHARED ${source})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/wxJIVUpdater)
  target_link_libraries(${target} PRIVATE platform PkgConfig::JSONCPP)
  target_compile_options(${target} PRIVATE ${ZARNU_WARNINGS})
  # The platform code linked in stays private.
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL ${ZARNU_NO_UNDEFINED})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${dll_name} PREFIX "" SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  foreach(_missing IN LISTS ARGN)
    target_compile_definitions(${target} PRIVATE ${define_prefix}_WITHOUT_${_missing})
  endforeach()
endfunction()
