# Finds the Lua the library is built on and defines the imported target luahost::lua with its
# headers and library. The installed package includes this file too, with the choices the
# library was built with, so a consumer links the same Lua.
#
#   LUAHOST_LUA_BACKEND       puc (Lua 5.1) or luajit (LuaJIT 2.1)
#   LUAHOST_LUA_INCLUDE_DIR   a Lua built by the host: the directory holding lua.hpp / lua.h
#   LUAHOST_LUA_LIBRARY       and its library; both set: pkg-config is not asked
if(TARGET luahost::lua)
    return()
endif()

if(LUAHOST_LUA_BACKEND STREQUAL "luajit")
    set(LUAHOST_LUA_PKG luajit)
elseif(LUAHOST_LUA_BACKEND STREQUAL "puc")
    set(LUAHOST_LUA_PKG lua5.1)
else()
    message(FATAL_ERROR "LUAHOST_LUA_BACKEND must be puc or luajit, not '${LUAHOST_LUA_BACKEND}'")
endif()

add_library(luahost::lua INTERFACE IMPORTED)
if(LUAHOST_LUA_INCLUDE_DIR AND LUAHOST_LUA_LIBRARY)
    set_target_properties(luahost::lua PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${LUAHOST_LUA_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES "${LUAHOST_LUA_LIBRARY}")
    set(LUAHOST_LUA_PKG "")
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LUAHOST_LUA_PC REQUIRED IMPORTED_TARGET ${LUAHOST_LUA_PKG})
    set_target_properties(luahost::lua PROPERTIES
        INTERFACE_LINK_LIBRARIES PkgConfig::LUAHOST_LUA_PC)
endif()
