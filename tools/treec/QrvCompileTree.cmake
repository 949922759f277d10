# qrv_compile_tree(target xml_in bin_out)
# Compiles an XML object description at build time. xml_in is relative to the calling source folder,
# bin_out to the calling build folder. Makes the custom target `target` (built by default); a target
# that embeds the output adds a dependency on it, or lists bin_out among its sources in the same folder.
# The output is rebuilt when the description or the compiler changes; further arguments name the
# fragments that the description includes (relative to the calling source folder), so that a change
# of one rebuilds it too.
function(qrv_compile_tree target xml_in bin_out)
  get_filename_component(input "${xml_in}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${bin_out}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(output_dir "${output}" DIRECTORY)
  set(fragments "")
  foreach(fragment IN LISTS ARGN)
    get_filename_component(path "${fragment}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND fragments "${path}")
  endforeach()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}"
    COMMAND qrv_treec "${input}" "${output}"
    DEPENDS qrv_treec "${input}" ${fragments}
    COMMENT "Compiling object tree ${xml_in}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()
