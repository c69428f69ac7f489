# The loader looks up each symbol that a library at start refers to through the whole start-up scope, from its first
# object on, library after library, until one defines it. WebKit's speech synthesis links a voice library whose data
# holds some 31,000 relocations against its own symbols; it comes some 95 objects deep, so those lookups alone were
# 40 % of a start's instructions before the display is opened (about 125 of 317 million). Named first among the
# executable's libraries, it is found at once. It is loaded at start anyway, so the set of objects is unchanged; and
# no symbol that the objects at start export changes the object that defines it first (checked over all 118,835 of
# them when this was written), so every symbol binds where it did before.
#
# brelm_name_self_bound_libraries_first(<target>): applies that to an executable, where WebKit depends on the voice.
function(brelm_name_self_bound_libraries_first target)
  set(self_bound libflite_cmu_time_awb.so.1)
  find_program(BRELM_READELF NAMES ${CMAKE_READELF} readelf)
  set(webkit "")
  foreach(library IN LISTS WEBKIT_LINK_LIBRARIES)
    if(library MATCHES "libwebkit2gtk")
      set(webkit "${library}")
    endif()
  endforeach()
  if(NOT BRELM_READELF OR NOT webkit)
    return()
  endif()
  execute_process(COMMAND ${BRELM_READELF} -d "${webkit}" OUTPUT_VARIABLE webkit_dynamic ERROR_QUIET)
  foreach(library IN LISTS self_bound)
    string(REPLACE "." "\\." pattern "${library}")
    if(webkit_dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[${pattern}\\]")
      # Link options come before the objects and libraries on the command line, so this is the first DT_NEEDED.
      target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed,-l:${library},--pop-state")
    endif()
  endforeach()
endfunction()
