# The build side of the layer table (cmake/Layers.cmake): each directory's
# targets see only the header trees their layer may include. A tree is made
# visible through a root of its own in the build tree (a link
# <build>/include-trees/<tree>/<tree> to <root>/<tree>, the root being
# include for what programs build against and server/include for the
# server's internal trees), so that
# <tree/Name.h> resolves while the neighbouring trees stay out of reach.
include(LayerTable)

# zf_header_root(TREE OUT): the include root that shows TREE alone.
function(zf_header_root tree out)
  set(root ${CMAKE_BINARY_DIR}/include-trees/${tree})
  set(target ${CMAKE_SOURCE_DIR}/${ZF_TREE_${tree}_ROOT}/${tree})
  if(IS_SYMLINK ${root}/${tree})
    file(READ_SYMLINK ${root}/${tree} current)
    if(NOT current STREQUAL target)
      file(REMOVE ${root}/${tree})
    endif()
  endif()
  if(NOT IS_SYMLINK ${root}/${tree})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${target} ${root}/${tree} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# zf_layer_includes(TARGET LAYER): give TARGET the include roots of every tree
# that LAYER may include, plus the generated headers.
function(zf_layer_includes target layer)
  zf_layer_trees(${layer} trees)
  set(roots ${CMAKE_BINARY_DIR}/generated)
  foreach(tree IN LISTS trees)
    zf_header_root(${tree} root)
    list(APPEND roots ${root})
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${roots})
  elseif(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${roots})
  elseif(NOT type STREQUAL "UTILITY")
    target_include_directories(${target} PUBLIC ${roots})
  endif()
endfunction()

# zf_layer_apply(DIR [LAYER]): every target defined under the build
# directory DIR gets the include roots of LAYER, by default DIR's own layer
# in the table. Sub-directories are included, except one that has a line of
# its own in the table (zeph/term under zeph): its own call applies it.
function(zf_layer_apply dir)
  set(layer ${ARGV1})
  if(NOT layer)
    set(layer ${ZF_DIR_${dir}_LAYER})
  endif()
  if(NOT layer)
    message(FATAL_ERROR "${dir} is not in the layer table cmake/Layers.cmake: add its zf_layer_dir line")
  endif()
  set(todo ${CMAKE_SOURCE_DIR}/${dir})
  while(todo)
    list(POP_FRONT todo d)
    get_property(targets DIRECTORY ${d} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      zf_layer_includes(${t} ${layer})
    endforeach()
    get_property(subs DIRECTORY ${d} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subs)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${sub})
      if(NOT ZF_DIR_${rel}_LAYER)
        list(APPEND todo ${sub})
      endif()
    endforeach()
  endwhile()
endfunction()
