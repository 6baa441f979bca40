# The layers, bottom up: support → platform → files → engine → station → ui
# and cli, and app (the window program's start-up) on top of ui. Each folder is one library
# that links the layer below it. No library sees the source root: each gets a
# directory of links of its own here that holds its own folder and the lower
# ones (and resources/, pictures, for the window), so "engine/x.h" is not found
# from files/. Tests, the instrument, the
# benchmarks and the fuzz targets see every folder through ordelink_core.

# ordelink_layer(target folder...): target sees only the folders named.
function(ordelink_layer target)
  set(dir ${PROJECT_BINARY_DIR}/layers/${target})
  file(MAKE_DIRECTORY ${dir})
  file(GLOB old LIST_DIRECTORIES true ${dir}/*)
  foreach(link ${old})   # a folder no longer visible: unlink it, never its contents
    get_filename_component(folder ${link} NAME)
    if(NOT folder IN_LIST ARGN)
      file(REMOVE ${link})
    endif()
  endforeach()
  foreach(folder ${ARGN})
    if(NOT IS_SYMLINK ${dir}/${folder})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${dir}/${folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# The upward includes the build refuses, each compiled with the real include
# path of the lower library; the test passes only on "not found". A control
# per layer compiles the layer's own header and one below it, so a broken
# compiler call does not pass for a refused include.
function(ordelink_layer_checks)
  set(probes ${PROJECT_BINARY_DIR}/layers/probes)
  file(MAKE_DIRECTORY ${probes})
  # target | header of a higher layer
  set(refused
    ordelink_support:platform/serial.h
    ordelink_platform:files/updatefile.h
    ordelink_files:engine/thread.h
    ordelink_engine:ui/MyFrame.h
    ordelink_engine:cli/cli.h
    ordelink_engine:app/options.h
    ordelink_engine:station/station.h
    ordelink_station:cli/cli.h
    ordelink_station:ui/MyFrame.h
    ordelink_station:app/options.h)
  if(TARGET ordelink_cli)
    list(APPEND refused ordelink_cli:ui/Display.h ordelink_cli:app/options.h)
  endif()
  if(TARGET ordelink_ui)
    list(APPEND refused ordelink_ui:cli/cli.h ordelink_ui:app/options.h)
  endif()
  # target | its own header | a lower one
  set(allowed
    ordelink_support:support/match.h:support/getopt.h
    ordelink_platform:platform/serial.h:support/match.h
    ordelink_files:files/updatefile.h:platform/fileio.h
    ordelink_engine:engine/thread.h:files/status.h
    ordelink_station:station/station.h:engine/thread.h)
  if(TARGET ordelink_cli)
    list(APPEND allowed ordelink_cli:cli/report.h:station/station.h)
  endif()
  if(TARGET ordelink_ui)
    list(APPEND allowed ordelink_ui:station/station.h)
  endif()
  foreach(entry ${refused} ${allowed})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 target)
    list(REMOVE_AT parts 0)
    string(MAKE_C_IDENTIFIER "${entry}" name)
    set(source ${probes}/${name}.cpp)
    set(text "")
    foreach(header ${parts})
      string(APPEND text "#include \"${header}\"\n")
    endforeach()
    file(WRITE ${source}.in "${text}")
    configure_file(${source}.in ${source} COPYONLY)
    # Each target has its directory of links at least.
    set(includes "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,$<SEMICOLON>-I>")
    set(command ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only ${includes} ${source})
    if(entry IN_LIST refused)
      list(GET parts 0 header)
      string(REPLACE "." "\\." pattern ${header})
      add_test(NAME layers_refuse_${name} COMMAND ${command} COMMAND_EXPAND_LISTS)
      set_tests_properties(layers_refuse_${name} PROPERTIES LABELS layers TIMEOUT 60
        PASS_REGULAR_EXPRESSION "${pattern}'?:? (No such file|file not found)")
    else()
      add_test(NAME layers_allow_${name} COMMAND ${command} COMMAND_EXPAND_LISTS)
      set_tests_properties(layers_allow_${name} PROPERTIES LABELS layers TIMEOUT 60)
    endif()
  endforeach()
endfunction()
