// A script object for tests that run Lua and read back one global, with the level-0 reports
// cut before their tracebacks. The stack must be empty at the end of every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Script.h"
#include "support/LogCapture.h"

class ScriptFixture : public ::testing::Test
{
protected:
    ScriptFixture() : m_Script(1), L(m_Script.GetLuaState()) {}
    void TearDown() override { EXPECT_EQ(lua_gettop(L), 0); }

    // The global "r" after running pszCode, as tostring gives it; "error" when the code failed.
    std::string Eval(const char* pszCode)
    {
        if (!m_Script.DoBuffer(pszCode, "t") || !m_Script.DoBuffer("r = tostring(r)", "r"))
            return "error";
        lua_getglobal(L, "r");
        std::string str = lua_tostring(L, -1);
        lua_pop(L, 1);
        return str;
    }

    // Pushes the bound object by pointer and stores it in the global pszName.
    void PushGlobal(const KLunaBase* pObject, const char* pszName)
    {
        ASSERT_EQ(pObject->PushToLua(L), 1);
        lua_setglobal(L, pszName);
    }

    // The level-0 reports, each cut before its traceback.
    std::vector<std::string> Reports() const
    {
        std::vector<std::string> vec;
        for (const LogCapture::Line& line : m_Log.Lines())
            if (line.nLevel == 0)
                vec.push_back(line.strText.substr(0, line.strText.find("\nstack traceback:")));
        return vec;
    }

    LogCapture m_Log;
    XLuaScript m_Script;
    lua_State* L;
};
