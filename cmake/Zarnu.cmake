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
