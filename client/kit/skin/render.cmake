# Renders one row of the skin table at 1x and 2x (run by the skin build).
# SRC: the SVG source (empty: a placeholder of the row's size); OUT1, OUT2:
# the 1x and 2x files; W, H: the 1x size; ROLE: the table's role text; WORK:
# a scratch folder of this row; RSVG, CONVERT, TOOL: the programs. The 1x
# picture (a GIF's first frame) is also left as WORK/preview.png for the
# contact sheet.
#
# By the output's extension:
# - .png: the SVG at zoom 1 and 2.
# - .gif: "GIF <n> frames <d> ms" in ROLE; frame i renders the SVG with
#   @FRAME@ replaced by i and @ANGLE@ by 360 * i / n (degrees); frames are
#   joined with delay d. GIF transparency is one bit: sources paint their
#   background where edges would blend.
# - .ico, .cur: the rendered PNG in a one-picture container; a cursor's hot
#   spot is "hot spot <x> <y>" in ROLE (1x pixels, doubled at 2x).
# - .bmp: the rendered PNG on white, 24-bit (a bitmap resource is opaque).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(ext ${OUT1} LAST_EXT)
string(TOLOWER "${ext}" ext)

if(NOT SRC)
  set(SRC ${WORK}/placeholder.svg)
  file(WRITE ${SRC} "<svg xmlns='http://www.w3.org/2000/svg' width='${W}' height='${H}'>"
    "<defs><pattern id='p' width='4' height='4' patternUnits='userSpaceOnUse'>"
    "<rect width='2' height='2' fill='#f0f'/><rect x='2' y='2' width='2' height='2' fill='#f0f'/></pattern></defs>"
    "<rect width='${W}' height='${H}' fill='url(#p)'/></svg>\n")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${rc} ${err}")
  endif()
endfunction()

function(render svg zoom png)
  run(${RSVG} --zoom=${zoom} --output=${png} ${svg})
endfunction()

foreach(scale 1 2)
  set(out ${OUT${scale}})
  get_filename_component(dir ${out} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  set(preview ${WORK}/rendered_${scale}.png)
  if(ext STREQUAL ".png")
    render(${SRC} ${scale} ${out})
    set(preview ${out})
  elseif(ext STREQUAL ".gif")
    if(NOT ROLE MATCHES "GIF ([0-9]+) frames[ ,]+([0-9]+) ms")
      message(FATAL_ERROR "${OUT1}: the role names no frames: ${ROLE}")
    endif()
    set(n ${CMAKE_MATCH_1})
    math(EXPR ticks "${CMAKE_MATCH_2} / 10")
    file(READ ${SRC} text)
    set(frames "")
    math(EXPR last "${n} - 1")
    foreach(i RANGE ${last})
      math(EXPR angle "360 * ${i} / ${n}")
      string(REPLACE "@FRAME@" "${i}" frame "${text}")
      string(REPLACE "@ANGLE@" "${angle}" frame "${frame}")
      file(WRITE ${WORK}/frame${i}.svg "${frame}")
      render(${WORK}/frame${i}.svg ${scale} ${WORK}/frame${i}_${scale}.png)
      list(APPEND frames ${WORK}/frame${i}_${scale}.png)
    endforeach()
    set(preview ${WORK}/frame0_${scale}.png)
    run(${CONVERT} -delay ${ticks} -dispose Background ${frames} -loop 0 ${out})
  elseif(ext STREQUAL ".ico")
    render(${SRC} ${scale} ${preview})
    run(${TOOL} icon ${preview} ${out})
  elseif(ext STREQUAL ".cur")
    if(NOT ROLE MATCHES "hot spot ([0-9]+) ([0-9]+)")
      message(FATAL_ERROR "${OUT1}: the role names no hot spot: ${ROLE}")
    endif()
    math(EXPR x "${CMAKE_MATCH_1} * ${scale}")
    math(EXPR y "${CMAKE_MATCH_2} * ${scale}")
    render(${SRC} ${scale} ${preview})
    run(${TOOL} cursor ${preview} ${out} ${x} ${y})
  elseif(ext STREQUAL ".bmp")
    render(${SRC} ${scale} ${preview})
    run(${CONVERT} ${preview} -background white -alpha remove -alpha off BMP3:${out})
  else()
    message(FATAL_ERROR "${OUT1}: no rule for ${ext} files")
  endif()
  if(scale EQUAL 1)
    file(COPY_FILE ${preview} ${WORK}/preview.png)
  endif()
endforeach()
