# The generated fonts and image sets.
#
# qrv_assets (custom target) writes them under QRV_ASSETS_DIR (each image set with its layers scaled
# for the first draw beside it, <set>.is.scale1), and the fuzzing seeds under
# QRV_ASSET_SEEDS_DIR, whenever the generator changes. qrv_add_asset_resources(<target> [ENTRIES
# <name> <file> ...]) gives <target> a resource table with every asset under the name the object trees
# use ("../../../Gfx/Fonts/…", "../../../Gfx/Imagesets/…") followed by the extra entries.

# The outline faces come from fonts-liberation2; QRV_FONT_REGULAR and QRV_FONT_BOLD override.
function(_qrv_find_liberation var face)
  if(NOT ${var})
    execute_process(COMMAND dpkg -L fonts-liberation2 OUTPUT_VARIABLE files ERROR_QUIET)
    string(REGEX MATCH "[^\n]*/LiberationSans-${face}\\.ttf" found "${files}")
    if(NOT found)
      message(FATAL_ERROR "LiberationSans-${face}.ttf not found: install fonts-liberation2 or set ${var}")
    endif()
    set(${var} "${found}" CACHE FILEPATH "Liberation Sans ${face} face for the generated fonts" FORCE)
  endif()
endfunction()
_qrv_find_liberation(QRV_FONT_REGULAR Regular)
_qrv_find_liberation(QRV_FONT_BOLD Bold)

set(QRV_ASSETS_DIR ${CMAKE_BINARY_DIR}/assets CACHE INTERNAL "")
set(QRV_ASSET_SEEDS_DIR ${CMAKE_BINARY_DIR}/assets-seeds CACHE INTERNAL "")
set(QRV_ASSET_FONTS base base_b small compact compact-small micro micro-sm micro-sm2 title CACHE INTERNAL "")
set(QRV_ASSET_IMAGESETS button buttonab checkbox colorpicker csurface csurfacebg2 csurfacebg2b editbox
    framedecor framex1 framex2 groupcaption instancename knob3 knob4 knoblabels multichange popup popup2
    ruler scroller shadow shadowhard shadowknob statusbar texture qorvant CACHE INTERNAL "")

set(outputs "")
set(entries "")
foreach(f IN LISTS QRV_ASSET_FONTS)
  list(APPEND outputs ${QRV_ASSETS_DIR}/Fonts/${f}.fnt)
  list(APPEND entries "../../../Gfx/Fonts/${f}.fnt" ${QRV_ASSETS_DIR}/Fonts/${f}.fnt)
endforeach()
foreach(s IN LISTS QRV_ASSET_IMAGESETS)
  list(APPEND outputs ${QRV_ASSETS_DIR}/Imagesets/${s}.is ${QRV_ASSETS_DIR}/Imagesets/${s}.is.scale1)
  list(APPEND entries "../../../Gfx/Imagesets/${s}.is" ${QRV_ASSETS_DIR}/Imagesets/${s}.is
       "../../../Gfx/Imagesets/${s}.is.scale1" ${QRV_ASSETS_DIR}/Imagesets/${s}.is.scale1)
endforeach()
set(QRV_ASSET_ENTRIES ${entries} CACHE INTERNAL "")

# Each file is written through a temporary sibling and renamed, so a failed run leaves no half file.
add_custom_command(
  OUTPUT ${outputs} ${QRV_ASSET_SEEDS_DIR}/sample.is ${QRV_ASSET_SEEDS_DIR}/sample.fnt
  COMMAND qrv_assetgen ${QRV_FONT_REGULAR} ${QRV_FONT_BOLD} ${QRV_ASSETS_DIR} ${QRV_ASSET_SEEDS_DIR}
  DEPENDS qrv_assetgen ${QRV_FONT_REGULAR} ${QRV_FONT_BOLD}
  COMMENT "Generating fonts and image sets"
  VERBATIM)
add_custom_target(qrv_assets ALL DEPENDS ${outputs})

function(qrv_add_asset_resources target)
  cmake_parse_arguments(ARG "" "" "ENTRIES" ${ARGN})
  qrv_add_resource_table(${target} ENTRIES ${QRV_ASSET_ENTRIES} ${ARG_ENTRIES})
  add_dependencies(${target} qrv_assets)
endfunction()
