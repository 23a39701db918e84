# VELMARA_SANITIZE: every target of the project built and linked with
# AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer; undefined
# behaviour stops the program. gcc only. Run by scripts/test-sanitize.sh.
option(VELMARA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (gcc)" OFF)

if(VELMARA_SANITIZE)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        message(FATAL_ERROR "VELMARA_SANITIZE is set up for gcc (found ${CMAKE_CXX_COMPILER_ID})")
    endif()
    if(VELMARA_FUZZ)
        message(FATAL_ERROR "VELMARA_SANITIZE and VELMARA_FUZZ exclude each other")
    endif()

    # Line tables are all the reports need (-g1 comes after the build
    # type's -g): a much smaller build. -O1 (after the build type's level):
    # what the sanitizers are made for, and a faster build than -O2
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined -g1 -O1)
    add_link_options(-fsanitize=address,undefined)

    # RapidJSON's SSE2 scanning reads whole 16-byte blocks past the end of a
    # text, which AddressSanitizer reports: plain scanning in this build
    get_target_property(rapidjson_definitions rapidjson INTERFACE_COMPILE_DEFINITIONS)
    list(FILTER rapidjson_definitions EXCLUDE REGEX "RAPIDJSON_SSE")
    set_property(TARGET rapidjson PROPERTY INTERFACE_COMPILE_DEFINITIONS ${rapidjson_definitions})
endif()
