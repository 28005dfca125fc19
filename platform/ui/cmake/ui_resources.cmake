# nimbo_ui_resources(<target> <manifest>): builds the files a manifest names
# into <target> as its embedded resources. Each manifest line is
# "<TYPE> <NAME> <path relative to the manifest>"; "#" starts a comment.
set(NIMBO_UI_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_resources.cmake CACHE INTERNAL "")
set(NIMBO_UI_MANIFEST_READER ${CMAKE_CURRENT_LIST_DIR}/resource_manifest.cmake CACHE INTERNAL "")
include(${NIMBO_UI_MANIFEST_READER})

function(nimbo_ui_resources target manifest)
  get_filename_component(manifest ${manifest} ABSOLUTE)
  nimbo_ui_read_manifest(${manifest} res)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DOUTPUT=${out} -P ${NIMBO_UI_EMBED_SCRIPT}
    DEPENDS ${manifest} ${res_FILES} ${NIMBO_UI_EMBED_SCRIPT} ${NIMBO_UI_MANIFEST_READER}
    COMMENT "Embedding the resources of ${target}")
  target_sources(${target} PRIVATE ${out})
endfunction()
