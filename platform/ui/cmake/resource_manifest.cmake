# nimbo_ui_read_manifest(<manifest> <prefix>): the rows of a resource
# manifest, one "<TYPE> <NAME> <path relative to the manifest>" a line ("#"
# starts a comment), as three lists in the manifest's order: <prefix>_TYPES,
# <prefix>_NAMES and <prefix>_FILES (the files as absolute paths). Used at
# configure time and by the embedding script, so both read the same rows.
function(nimbo_ui_read_manifest manifest prefix)
  get_filename_component(base ${manifest} DIRECTORY)
  file(STRINGS ${manifest} lines)
  set(types "")
  set(names "")
  set(files "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    separate_arguments(parts UNIX_COMMAND "${line}")
    list(GET parts 0 type)
    list(GET parts 1 name)
    list(GET parts 2 rel)
    list(APPEND types "${type}")
    list(APPEND names "${name}")
    list(APPEND files "${base}/${rel}")
  endforeach()
  set(${prefix}_TYPES "${types}" PARENT_SCOPE)
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
  set(${prefix}_FILES "${files}" PARENT_SCOPE)
endfunction()
