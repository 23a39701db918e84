# The source revision shown by "-h" and ZaphVersion, taken when the program
# is built, not when CMake configures.
#
# velmara_git_revision(<target> <namespace> [<header>]) adds to the target a
# generated source that defines <namespace>::gitRevision() (declared in the
# target's <header>, git_revision.h by default). A custom target runs on every
# build and rewrites the source only when the revision has changed, so a build
# without new commits compiles nothing again.
set(VELMARA_GIT_REVISION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GitRevisionWrite.cmake)

function(velmara_git_revision target namespace)
    set(header git_revision.h)
    if(ARGC GREATER 2)
        set(header ${ARGV2})
    endif()
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_git_revision.cpp)
    add_custom_target(${target}_git_revision
        COMMAND ${CMAKE_COMMAND}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DOUTPUT=${output}
            -DNAMESPACE=${namespace}
            -DHEADER=${header}
            -P ${VELMARA_GIT_REVISION_SCRIPT}
        BYPRODUCTS ${output}
        VERBATIM)
    target_sources(${target} PRIVATE ${output})
    add_dependencies(${target} ${target}_git_revision)
endfunction()
