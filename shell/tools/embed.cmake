# Functions that embed files into the program at build time, with the
# vorlane-embed tool (shell/tools/embed.cpp). Nothing they embed is read from
# disk when the program runs.

# vorlane_embed_assets(TARGET <name> DIR <dir> [FUNCTION <ns::function>]
#                      [EXTRA <key>=<file> ...] [CORE <target>])
#   Creates the OBJECT library <name> holding every file under <dir> (key "/" +
#   relative path with forward slashes) and every EXTRA file under its key, each
#   compressed whole with Brotli at best quality. An EXTRA key equal to a file's
#   key replaces that file. The set is returned by `vorlane::AssetSetView
#   <function>()`, by default vorlane::bundled_asset_set, which is what the
#   start-up routine serves: link exactly one set with that name into an
#   executable. New files in <dir> are picked up when the build re-runs CMake.
#   The library compiles against CORE, the shell's core (vorlane_core unless
#   another build of it is named, as the fuzz tree does).
function(vorlane_embed_assets)
  cmake_parse_arguments(ARG "" "TARGET;DIR;FUNCTION;CORE" "EXTRA" ${ARGN})
  if(NOT ARG_TARGET)
    message(FATAL_ERROR "vorlane_embed_assets: TARGET is required")
  endif()
  if(NOT ARG_FUNCTION)
    set(ARG_FUNCTION vorlane::bundled_asset_set)
  endif()
  if(NOT ARG_CORE)
    set(ARG_CORE vorlane_core)
  endif()
  set(inputs)
  set(arguments --function ${ARG_FUNCTION})
  # A program built without a Brotli decoder (VORLANE_ASSETS_STORED, the
  # Windows build) carries its assets as they are.
  if(VORLANE_ASSETS_STORED)
    list(APPEND arguments --encoding stored)
  endif()
  if(ARG_DIR)
    if(NOT IS_DIRECTORY "${ARG_DIR}")
      message(FATAL_ERROR "vorlane_embed_assets(${ARG_TARGET}): no directory ${ARG_DIR}")
    endif()
    file(GLOB_RECURSE dir_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${ARG_DIR}/*")
    list(APPEND inputs ${dir_files})
    list(APPEND arguments --dir ${ARG_DIR})
  endif()
  foreach(extra IN LISTS ARG_EXTRA)
    string(FIND "${extra}" "=" equals)
    if(equals LESS 1)
      message(FATAL_ERROR "vorlane_embed_assets(${ARG_TARGET}): EXTRA needs key=file, got ${extra}")
    endif()
    math(EXPR after "${equals} + 1")
    string(SUBSTRING "${extra}" ${after} -1 extra_file)
    list(APPEND inputs ${extra_file})
    list(APPEND arguments --entry ${extra})
  endforeach()

  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${ARG_TARGET}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND vorlane-embed assets --out ${output} ${arguments}
    DEPENDS vorlane-embed ${inputs}
    COMMENT "Embedding asset set ${ARG_TARGET}"
    VERBATIM)
  add_library(${ARG_TARGET} OBJECT ${output})
  target_link_libraries(${ARG_TARGET} PUBLIC ${ARG_CORE})
endfunction()

# vorlane_embed_text_sources(<out_var> HEADER <name.hpp> NAMESPACE <ns>
#                            ENTRIES <function>=<file> ...)
#   Generates <name.hpp> (in ${CMAKE_CURRENT_BINARY_DIR}/generated) declaring
#   `std::string_view <ns>::<function>()` for each file, and the source that
#   defines them; sets <out_var> to the generated source. Use it for scripts
#   and other text the program carries.
function(vorlane_embed_text_sources out_var)
  cmake_parse_arguments(ARG "" "HEADER;NAMESPACE" "ENTRIES" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  get_filename_component(stem ${ARG_HEADER} NAME_WE)
  set(header ${dir}/${ARG_HEADER})
  set(source ${dir}/${stem}.cpp)
  set(inputs)
  set(arguments)
  foreach(entry IN LISTS ARG_ENTRIES)
    string(FIND "${entry}" "=" equals)
    math(EXPR after "${equals} + 1")
    string(SUBSTRING "${entry}" ${after} -1 entry_file)
    list(APPEND inputs ${entry_file})
    list(APPEND arguments --entry ${entry})
  endforeach()
  add_custom_command(
    OUTPUT ${source} ${header}
    COMMAND vorlane-embed text --out ${source} --header ${header} --namespace ${ARG_NAMESPACE}
            ${arguments}
    DEPENDS vorlane-embed ${inputs}
    COMMENT "Embedding text ${ARG_HEADER}"
    VERBATIM)
  set(${out_var} ${source} PARENT_SCOPE)
endfunction()

# vorlane_embed_text(TARGET <name> HEADER <name.hpp> NAMESPACE <ns>
#                    ENTRIES <function>=<file> ...)
#   The same as an OBJECT library <name>; linking it gives access to the header.
function(vorlane_embed_text)
  cmake_parse_arguments(ARG "" "TARGET;HEADER;NAMESPACE" "ENTRIES" ${ARGN})
  vorlane_embed_text_sources(source HEADER ${ARG_HEADER} NAMESPACE ${ARG_NAMESPACE}
                             ENTRIES ${ARG_ENTRIES})
  add_library(${ARG_TARGET} OBJECT ${source})
  target_include_directories(${ARG_TARGET} PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
endfunction()
