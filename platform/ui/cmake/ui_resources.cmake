# nimbo_ui_resources(<target> <manifest>): builds the files a manifest names
# into <target> as its embedded resources. Each manifest line is
# "<TYPE> <NAME> <file>"; "#" starts a comment. <file> is relative to the
# manifest, or "rendered:<file>" for a picture the build renders from
# sources: the row embeds ${NIMBO_UI_RENDERED_DIR}/1x/<file> as NAME and its
# 2x twin ${NIMBO_UI_RENDERED_DIR}/2x/<file> as NAME@2x, and <target> then
# depends on the target that renders them (${NIMBO_UI_RENDERED_TARGET}, the
# kit's skin build).
set(NIMBO_UI_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_resources.cmake CACHE INTERNAL "")
set(NIMBO_UI_MANIFEST_READER ${CMAKE_CURRENT_LIST_DIR}/resource_manifest.cmake CACHE INTERNAL "")
set(NIMBO_UI_RENDERED_DIR ${CMAKE_BINARY_DIR}/rendered_resources CACHE INTERNAL "")
set(NIMBO_UI_RENDERED_TARGET nimbo_skin CACHE INTERNAL "")
include(${NIMBO_UI_MANIFEST_READER})

function(nimbo_ui_resources target manifest)
  get_filename_component(manifest ${manifest} ABSOLUTE)
  nimbo_ui_read_manifest(${manifest} res)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DOUTPUT=${out} -DNIMBO_UI_RENDERED_DIR=${NIMBO_UI_RENDERED_DIR}
            -P ${NIMBO_UI_EMBED_SCRIPT}
    DEPENDS ${manifest} ${res_FILES} ${NIMBO_UI_EMBED_SCRIPT} ${NIMBO_UI_MANIFEST_READER}
    COMMENT "Embedding the resources of ${target}")
  target_sources(${target} PRIVATE ${out})
  if(res_RENDERED)
    # The rendered files come from custom commands of another folder: the
    # target-level order makes them exist before the embedding runs.
    add_dependencies(${target} ${NIMBO_UI_RENDERED_TARGET})
  endif()
endfunction()
