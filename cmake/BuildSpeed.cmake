# Build time of the project's own libraries and of CI builds.

# VELMARA_UNITY: the libraries' sources compiled in batches (one unity source
# per VELMARA_UNITY_BATCH files): the Qt and standard headers are read and
# their templates instantiated once per batch instead of once per file.
# Each source defines its own log_*_m macros (the logger's module name):
# they are undefined after each source of a batch. Sources that cannot share
# a batch carry SKIP_UNITY_BUILD_INCLUSION (see velmara_unity). Names local
# to a source (SQL texts, helpers) are unique within a library: two of one
# name would clash or, worse, overload each other in a batch.
option(VELMARA_UNITY "Compile the libraries in unity batches" ON)
set(VELMARA_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")

# VELMARA_DEBUG_LINES: line tables only (-g1, after the build type's -g) in
# place of full debug info: backtraces and sanitizer reports still name files
# and lines, the build is a good deal faster. CI builds set it.
option(VELMARA_DEBUG_LINES "Debug info as line tables only (-g1)" OFF)
if(VELMARA_DEBUG_LINES)
    add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()

set(velmara_unity_reset "")
foreach(level error warn info verbose debug debug2)
    string(APPEND velmara_unity_reset "#undef log_${level}_m\n")
endforeach()

# velmara_unity(<target> [SKIP <sources...>]): unity batches for <target>;
# the SKIP sources (relative to the calling directory) are compiled alone
function(velmara_unity target)
    cmake_parse_arguments(ARG "" "" "SKIP" ${ARGN})
    if(NOT VELMARA_UNITY)
        return()
    endif()
    set_target_properties(${target} PROPERTIES
        UNITY_BUILD ON
        UNITY_BUILD_MODE BATCH
        UNITY_BUILD_BATCH_SIZE ${VELMARA_UNITY_BATCH}
        UNITY_BUILD_CODE_AFTER_INCLUDE "${velmara_unity_reset}")
    foreach(source ${ARG_SKIP})
        set_source_files_properties(${source} TARGET_DIRECTORY ${target}
            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
endfunction()
