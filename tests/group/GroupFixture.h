// A group whose files live in a temporary folder that is the working directory for the test,
// so that relative paths (and with them the ids) are the same on every run.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "Script.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

const char* const GROUP_SRC = "ScriptGroup.cpp";

// Makes a folder the working directory for the lifetime of the object.
class InDir
{
public:
    explicit InDir(const std::string& strDir) : m_pszOld(getcwd(NULL, 0))
    {
        EXPECT_EQ(chdir(strDir.c_str()), 0);
    }
    ~InDir()
    {
        EXPECT_EQ(chdir(m_pszOld), 0);
        free(m_pszOld);
    }
    InDir(const InDir&) = delete;
    InDir& operator=(const InDir&) = delete;

private:
    char* m_pszOld;
};

class GroupFixture : public ::testing::Test
{
protected:
    GroupFixture() : m_InDir(m_Dir.Path()) {}

    lua_State* State() { return m_Group.GetScript()->GetLuaState(); }

    // Writes a file relative to the working directory.
    void Write(const std::string& strPath, const std::string& strText)
    {
        m_Dir.Write(strPath, strText);
    }

    // Runs code in the global environment, as a host would; "" when it ran, else the error.
    std::string Run(const std::string& strCode)
    {
        lua_State* L = State();
        int nTop = lua_gettop(L);
        std::string strErr;
        if (luaL_loadstring(L, strCode.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0)
            strErr = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no text)";
        lua_settop(L, nTop);
        return strErr;
    }

    // tostring() of an expression evaluated in the global environment.
    std::string Eval(const std::string& strExpr)
    {
        lua_State* L = State();
        int nTop = lua_gettop(L);
        std::string strCode = "return tostring(" + strExpr + ")";
        std::string strValue;
        if (luaL_loadstring(L, strCode.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
            strValue = std::string("error: ") + lua_tostring(L, -1);
        else
            strValue = lua_tostring(L, -1);
        lua_settop(L, nTop);
        return strValue;
    }

    // Makes the global table strict, like Lua's strict.lua: reading or assigning a global
    // that was not declared by a raw set raises an error.
    static const char* StrictGlobalsCode()
    {
        return "local mt = {}\n"
               "mt.__index = function(t, k) error(\"variable '\" .. tostring(k) .. \"' is not "
               "declared\", 2) end\n"
               "mt.__newindex = function(t, k, v) error(\"assign to undeclared variable '\" .. "
               "tostring(k) .. \"'\", 2) end\n"
               "setmetatable(_G, mt)\n";
    }

    LogCapture m_Log;
    TempDir m_Dir;
    InDir m_InDir;
    XLuaGroup m_Group;
};
