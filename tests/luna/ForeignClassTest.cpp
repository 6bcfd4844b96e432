// Classes bound without KLunaBase through the builder: members, properties, methods, static
// functions, constructors and a base, objects by value, std::unique_ptr and std::shared_ptr, and
// what GetDataInfo says.
#include "support/BoundClasses.h"
#include "support/ClassKinds.h"
#include "support/ScriptFixture.h"

namespace
{
class ForeignClassTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        KVec::s_nAlive = 0;
        LuaClass<KVec>(m_Script, "KVec")
            .Constructor<double, double>()
            .Member("x", &KVec::x, "across")
            .Member("y", &KVec::y)
            .Member("id", &KVec::m_nId)
            .Member("color", &KVec::m_eColor)
            .Property("name", &KVec::GetName, &KVec::SetName)
            .Property("length", &KVec::Length)
            .Method("Scale", &KVec::Scale)
            .Method("Describe", &KVec::Describe)
            .StaticFunction("Zero", &KVec::Zero);
        m_Log.Clear();
    }

    std::string Run(const char* pszCode) { return RunLua(L, pszCode); }
};

TEST_F(ForeignClassTest, MembersPropertiesAndMethods)
{
    EXPECT_EQ(Run("local v = KVec.new(3, 4) return v.x + v.y"), "7");
    EXPECT_EQ(Run("local v = KVec.new(3, 4) return v.length"), "5");
    EXPECT_EQ(Run("local v = KVec.new(3, 4) v:Scale(2) return v.x"), "6");
    EXPECT_EQ(Run("local v = KVec.new(3, 4) v.name = 'a' return v:Describe()"), "'a(3)'");
    EXPECT_EQ(Run("return KVec.Zero().x"), "0");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(KVec::s_nAlive, 0);
}
} // namespace
