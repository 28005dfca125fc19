# nimbo_ui_read_manifest(<manifest> <prefix>): the rows of a resource
# manifest, one "<TYPE> <NAME> <file>" a line ("#" starts a comment), as
# three lists in the manifest's order: <prefix>_TYPES, <prefix>_NAMES and
# <prefix>_FILES (the files as absolute paths). Used at configure time and by
# the embedding script, so both read the same rows.
#
# <file> is a path relative to the manifest, or "rendered:<file>" for a file
# the build renders (the kit's skin build): that row stands for two
# resources, NAME from ${NIMBO_UI_RENDERED_DIR}/1x/<file> and NAME@2x from
# ${NIMBO_UI_RENDERED_DIR}/2x/<file>. <prefix>_RENDERED is TRUE when any row
# is rendered.
function(nimbo_ui_read_manifest manifest prefix)
  get_filename_component(base ${manifest} DIRECTORY)
  file(STRINGS ${manifest} lines)
  set(types "")
  set(names "")
  set(files "")
  set(rendered FALSE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    separate_arguments(parts UNIX_COMMAND "${line}")
    list(GET parts 0 type)
    list(GET parts 1 name)
    list(GET parts 2 rel)
    if(rel MATCHES "^rendered:(.+)$")
      set(rel "${CMAKE_MATCH_1}")
      set(rendered TRUE)
      list(APPEND types "${type}" "${type}")
      list(APPEND names "${name}" "${name}@2x")
      list(APPEND files "${NIMBO_UI_RENDERED_DIR}/1x/${rel}" "${NIMBO_UI_RENDERED_DIR}/2x/${rel}")
    else()
      list(APPEND types "${type}")
      list(APPEND names "${name}")
      list(APPEND files "${base}/${rel}")
    endif()
  endforeach()
  set(${prefix}_TYPES "${types}" PARENT_SCOPE)
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
  set(${prefix}_FILES "${files}" PARENT_SCOPE)
  set(${prefix}_RENDERED ${rendered} PARENT_SCOPE)
endfunction()
