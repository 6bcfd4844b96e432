// "GetDataInfo": the info table of every kind and access, and its failed checks.
#include <map>

#include "support/LunaFixture.h"

namespace
{
// Asks KProbe for the info of its members and compares each answer with an expected text. Info
// runs a chunk that leaves the results in the Lua global info, then walks the table through the
// Lua stack and flattens it into one string. The first test compares such strings for every listed
// member and expects a silent log. The second counts raw results and expects one failed check in
// the log for each bad request.
class DataInfo : public LunaFixture
{
protected:
    // The info table that KProbe.GetDataInfo(pszMember) returns, as "key=value;" sorted by
    // key, or "<n results>" when it returned no table.
    std::string Info(const char* pszMember)
    {
        // The braces collect the results in a table, so #info tells how many came back. A single
        // nil also counts as 0.
        std::string strCode = std::string("info = {KProbe.GetDataInfo('") + pszMember +
                              "')} return #info == 1 and type(info[1]) == 'table'";
        if (Run(strCode.c_str()) != "true")
            return "<" + Run("return #info") + " results>";
        lua_getglobal(L, "info");
        lua_rawgeti(L, -1, 1);
        std::map<std::string, std::string> mapFields;
        lua_pushnil(L);
        // lua_next takes the key from the top and pushes the next key and value. At the end it
        // pushes nothing, which leaves just info and info[1].
        while (lua_next(L, -2))
        {
            // The values must be strings or numbers, since lua_tostring gives NULL for other
            // types. The keys must be strings, because converting a number key in place would
            // confuse lua_next.
            mapFields[lua_tostring(L, -2)] = lua_tostring(L, -1);
            // Drops the value but keeps the key, which the next lua_next needs.
            lua_pop(L, 1);
        }
        lua_pop(L, 2);
        std::string strInfo;
        for (const auto& field : mapFields)
            strInfo += field.first + "=" + field.second + ";";
        return strInfo;
    }
};

TEST_F(DataInfo, DescribesEveryKindAndAccess)
{
    struct Case
    {
        const char* pszMember;
        const char* pszInfo;
    };
    // Keys stand in byte order, as the map yields them: Extra after Desc, Param before ParamDesc.
    const Case cases[] = {
        {"int", "Access=Read&Write;Desc=an integer;Name=int;Owner=KProbe;Type=Integer;"},
        {"name", "Access=Read&Write;Desc=a text;Name=name;Owner=KProbe;Type=String;"},
        {"dword", "Access=Read&Write;Desc=all 32 bits;Name=dword;Owner=KProbe;Type=Dword;"},
        {"enum", "Access=Read&Write;Desc=an enumeration;Name=enum;Owner=KProbe;Type=Enum;"},
        {"flag", "Access=Read&Write;Desc=integer accessors;Name=flag;Owner=KProbe;Type=Bool;"},
        {"readonly", "Access=ReadOnly;Desc=getter only;Name=readonly;Owner=KProbe;Type=Integer;"},
        {"writeonly",
         "Access=Read&Write;Desc=setter only;Name=writeonly;Owner=KProbe;Type=Integer;"},
        {"none", "Access=None;Desc=no accessor;Name=none;Owner=KProbe;Type=Integer;"},
        {"mixed", "Access=Read&Write;Name=mixed;Owner=KProbe;Type=Integer;"}, // null Desc
        {"class", "Desc=a class member;Name=class;Owner=KProbe;Type=Class;"},
        {"odd", "Access=Read&Write;Desc=a kind the library does not know;Name=odd;Owner=KProbe;"
                "Type=Unknown:42;"},
        {"Add", "Desc=add to int;Extra=returns the sum;Name=Add;Owner=KProbe;Param=od;"
                "ParamDesc=self, amount;Type=Func;"},
        {"Echo", "Name=Echo;Owner=KProbe;Type=Func;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Info(c.pszMember), c.pszInfo) << c.pszMember;
    EXPECT_TRUE(m_Log.Lines().empty()) << m_Log.Dump();
}

TEST_F(DataInfo, BadRequestsAreFailedChecksWithoutResult)
{
    ASSERT_EQ(KProbe::GetTemp(L, "KProbe", 1), 1);
    lua_pop(L, 1);

    struct Case
    {
        const char* pszCode;
        const char* pszCondition;
    };
    // select('#') tells no result (0) from a nil (1). With a colon the class table becomes
    // argument 1, so 'int' is not looked at. The last case removes the global KProbe and must stay
    // last.
    const Case cases[] = {
        {"return select('#', KProbe.GetDataInfo(5))", "lua_type(L, 1) == LUA_TSTRING"},
        {"return select('#', KProbe:GetDataInfo('int'))", "lua_type(L, 1) == LUA_TSTRING"},
        {"return select('#', KProbe.GetDataInfo('nope'))", "pLuaData"},
        {"return select('#', KProbe.GetDataInfo('GetDataInfo'))", "pLuaData"},
        {"return select('#', KProbe.GetDataInfo('_tbTempTable'))", "pLuaData"},
        {"local f = KProbe.GetDataInfo KProbe = nil return select('#', f('int'))",
         "lua_type(L, -1) == LUA_TTABLE"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_EQ(Run(c.pszCode), "0") << c.pszCode;
        EXPECT_EQ(m_Log.Lines().size(), 1u) << c.pszCode << "\n" << m_Log.Dump();
        EXPECT_TRUE(m_Log.HasFailedCheck(c.pszCondition, "Luna.cpp", "KLunaBase::_LuaGetDataInfo"))
            << c.pszCode << "\n"
            << m_Log.Dump();
    }
}
} // namespace
