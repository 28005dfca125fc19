# nimbo_ui_resources(<target> <manifest>): builds the files a manifest names
# into <target> as its embedded resources. Each manifest line is
# "<TYPE> <NAME> <path relative to the manifest>"; "#" starts a comment.
set(NIMBO_UI_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_resources.cmake CACHE INTERNAL "")

function(nimbo_ui_resources target manifest)
  get_filename_component(manifest ${manifest} ABSOLUTE)
  get_filename_component(base ${manifest} DIRECTORY)
  file(STRINGS ${manifest} lines)
  set(deps ${manifest})
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    separate_arguments(parts UNIX_COMMAND "${line}")
    list(GET parts 2 rel)
    list(APPEND deps ${base}/${rel})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DOUTPUT=${out} -P ${NIMBO_UI_EMBED_SCRIPT}
    DEPENDS ${deps} ${NIMBO_UI_EMBED_SCRIPT}
    COMMENT "Embedding the resources of ${target}")
  target_sources(${target} PRIVATE ${out})
endfunction()
