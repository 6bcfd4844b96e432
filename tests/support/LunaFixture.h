// A script object with KProbe registered and one probe object as the global "obj" (by
// pointer); the stack is empty at the start and must be empty at the end of every test.
#pragma once

#include <gtest/gtest.h>

#include "Script.h"
#include "support/BoundClasses.h"
#include "support/LogCapture.h"

class LunaFixture : public ::testing::Test
{
protected:
    LunaFixture() : m_Script(1), L(m_Script.GetLuaState()) {}

    void SetUp() override
    {
        ASSERT_EQ(KProbe::Register(L), 1);
        ASSERT_EQ(m_Probe.PushToLua(L), 1);
        lua_setglobal(L, "obj");
        ASSERT_EQ(lua_gettop(L), 0);
        m_Log.Clear();
    }

    void TearDown() override { EXPECT_EQ(lua_gettop(L), 0); }

    // Runs code protected; its first result described, or "error: ...".
    std::string Run(const char* pszCode) { return RunLua(L, pszCode); }

    // The level-0 report lines, each cut before the traceback the report carries.
    std::vector<std::string> Reports() const
    {
        std::vector<std::string> vecReports;
        for (const LogCapture::Line& line : m_Log.Lines())
        {
            if (line.nLevel != 0)
                continue;
            std::string::size_type uCut = line.strText.find("\nstack traceback:");
            vecReports.push_back(line.strText.substr(0, uCut));
        }
        return vecReports;
    }

    LogCapture m_Log;
    XLuaScript m_Script;
    lua_State* L;
    KProbe m_Probe;
};
