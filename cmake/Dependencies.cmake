# Libraries that ship no usable CMake target are wrapped here as imported targets.
# A library that is not found stops the configuration.

# velmara_require(<what> <package> <variables...>): a configure error naming the
# Debian package when one of the find_* results is not set
function(velmara_require what package)
    foreach(var ${ARGN})
        if(NOT ${var})
            message(FATAL_ERROR
                "${what} not found (${var}): install the package ${package} "
                "(scripts/install-deps.sh installs every dependency)")
        endif()
    endforeach()
endfunction()

# RapidJSON: headers only, its config defines an include variable and no target.
find_package(RapidJSON REQUIRED)
add_library(rapidjson INTERFACE)
target_include_directories(rapidjson SYSTEM INTERFACE ${RapidJSON_INCLUDE_DIRS} ${RAPIDJSON_INCLUDE_DIRS})
target_compile_definitions(rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1
    $<$<STREQUAL:${CMAKE_SYSTEM_PROCESSOR},x86_64>:RAPIDJSON_SSE2>)

# Firebird client library.
find_path(FBCLIENT_INCLUDE_DIR ibase.h)
find_library(FBCLIENT_LIBRARY fbclient)
velmara_require("Firebird client library" firebird-dev FBCLIENT_INCLUDE_DIR FBCLIENT_LIBRARY)
add_library(fbclient UNKNOWN IMPORTED)
set_target_properties(fbclient PROPERTIES
    IMPORTED_LOCATION ${FBCLIENT_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${FBCLIENT_INCLUDE_DIR})

# XGBoost C API (find_package(xgboost) needs the command-line package).
find_path(XGBOOST_INCLUDE_DIR xgboost/c_api.h)
find_library(XGBOOST_LIBRARY xgboost)
velmara_require("XGBoost C library" libxgboost-dev XGBOOST_INCLUDE_DIR XGBOOST_LIBRARY)
add_library(xgboost UNKNOWN IMPORTED)
set_target_properties(xgboost PROPERTIES
    IMPORTED_LOCATION ${XGBOOST_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${XGBOOST_INCLUDE_DIR})

# OpenLDAP client library (libldap is thread-safe in OpenLDAP 2.5).
find_path(LDAP_INCLUDE_DIR ldap.h)
find_library(LDAP_LIBRARY ldap)
find_library(LBER_LIBRARY lber)
velmara_require("OpenLDAP client library" libldap-dev LDAP_INCLUDE_DIR LDAP_LIBRARY LBER_LIBRARY)
add_library(openldap INTERFACE)
target_include_directories(openldap INTERFACE ${LDAP_INCLUDE_DIR})
target_link_libraries(openldap INTERFACE ${LDAP_LIBRARY} ${LBER_LIBRARY})
target_compile_definitions(openldap INTERFACE LDAP_DEPRECATED=0)
