// Classes bound without KLunaBase through the builder: members, properties, methods, static
// functions, constructors and a base, objects by value, std::unique_ptr and std::shared_ptr,
// what GetDataInfo says, and boxes and members that do not belong where a script puts them.
#include <memory>

#include "support/BoundClasses.h"
#include "support/ClassKinds.h"
#include "support/ScriptFixture.h"

namespace
{
// Binds KVec and its derived class KVec3 through the builder, then checks from Lua and from the
// host what scripts can do with their objects. SetUp resets the count of living KVec objects and
// TearDown expects it to be back at 0 once the state is closed, so each test also checks
// ownership. Run gives a chunk's result as text, with strings in quotes, and Reports gives the
// logged refusals. Tests that expect exact reports first clear the log or rely on SetUp having
// done so.
class ForeignClassTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        // The count is static and outlives a test, so an earlier failure must not carry over into
        // this one.
        KVec::s_nAlive = 0;
        // The name fixed is a second, read-only view of the field y: a write to y or a Scale shows
        // through it. The property length has a getter alone, which makes it read-only too.
        int bVec = LuaClass<KVec>(m_Script, "KVec")
                       .Constructor<double, double>()
                       .Member("x", &KVec::x, "across")
                       .Member("y", &KVec::y)
                       .Member("id", &KVec::m_nId)
                       .Member("color", &KVec::m_eColor)
                       .MemberReadOnly("fixed", &KVec::y)
                       .Property("name", &KVec::GetName, &KVec::SetName)
                       .Property("length", &KVec::Length)
                       .Method("Scale", &KVec::Scale)
                       .Method("Describe", &KVec::Describe)
                       .StaticFunction("Zero", &KVec::Zero)
                       .ok();
        int bVec3 = LuaClass<KVec3>(m_Script, "KVec3")
                        .Base<KVec>()
                        .Constructor<double, double, double>()
                        .Member("z", &KVec3::z)
                        .Method("Volume", &KVec3::Volume)
                        .ok();
        EXPECT_TRUE(bVec && bVec3) << m_Log.Dump();
        m_Log.Clear();
    }

    void TearDown() override
    {
        ScriptFixture::TearDown();
        // Closing the state runs the collectors of all remaining boxes, so the count can be
        // checked only after this. Shared pointers held by a test body are gone by then, as its
        // locals end before TearDown.
        m_Script.Exit();
        EXPECT_EQ(KVec::s_nAlive, 0) << "every object the boxes held is destroyed with the state";
    }

    std::string Run(const char* pszCode) { return RunLua(L, pszCode); }
};

TEST_F(ForeignClassTest, MembersPropertiesMethodsAndStaticFunctions)
{
    struct KCase
    {
        const char* pszCode;
        const char* pszResult;
    };
    // Each case builds its own object, so no case depends on another. For KVec(3, 4) the length is
    // 5, the root of 9 + 16. In the case of 11, fixed reads y as 4, which leaves 7 for id.
    const KCase aCases[] = {
        {"local v = KVec.new(3, 4) return v.x + v.y", "7"},
        {"local v = KVec.new(3, 4) v.x = 6 return v.x", "6"},
        {"local v = KVec.new(3, 4) return v.length", "5"},
        {"local v = KVec.new(3, 4) return v.id + v.fixed", "11"},
        {"local v = KVec.new(3, 4) v:Scale(2) return v.y", "8"},
        {"local v = KVec.new(3, 4) v.name = 'a' return v:Describe()", "'a(3)'"},
        {"local v = KVec.new(3, 4) v.color = EColor.Blue return v.color", "4"},
        {"return KVec.Zero().x", "0"},
        {"return KVec.Zero().name", "'vec'"},
        // The class table stays a plain table: no metatable, no call.
        {"return getmetatable(KVec)", "nil"},
        {"local ok, e = pcall(KVec, 1, 2) return ok", "false"},
        // A Lua function a script puts in the class table is read through objects.
        {"function KVec:Twice() return self.x * 2 end return KVec.new(5, 0):Twice()", "10"},
    };
    // SetUp does not register the enumeration, and the color case needs the global EColor.
    ASSERT_EQ(luahost::register_enum<EColor>(m_Script), 1);
    for (const KCase& c : aCases)
        EXPECT_EQ(Run(c.pszCode), c.pszResult) << c.pszCode;
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
}

TEST_F(ForeignClassTest, RefusedAccessesReportAndChangeNothing)
{
    struct KCase
    {
        const char* pszCode;
        const char* pszReport;
    };
    // All cases act on the one global v, so none may change it. In v.Scale(2) the dot puts 2 in
    // the place of the object. In the last case the first call is accepted, because a KVec3 passes
    // for a KVec, so the one report comes from Volume.
    const KCase aCases[] = {
        {"v.id = 1", "[LUNA]<KVec>:id Error read only!\n"},
        {"v.fixed = 1", "[LUNA]<KVec>:fixed Error read only!\n"},
        {"v.length = 1", "[LUNA]<KVec>:length Error read only!\n"},
        {"v.x = 'far'", "[LUNA]<KVec>:x Error value refused: string!\n"},
        {"v.color = 3", "[LUNA]<KVec>:color Error value refused: number, EColor expected!\n"},
        {"local n = v.speed", "[LUNA]<KVec>:speed Error key not found!\n"},
        {"v.speed = 1", "[LUNA]<KVec>:speed Error key not found!\n"},
        {"local f = v.Zero", "[LUNA]<KVec>:Zero Error static function: call it on the class, "
                             "KVec.Zero(...)\n"},
        {"local f = v.new", "[LUNA]<KVec>:new Error static function: call it on the class, "
                            "KVec.new(...)\n"},
        {"v.Scale(2)", "[script] error param when call function KVec:Scale: argument #1, KVec "
                       "expected, got number; call it with a colon: obj:Scale(...)"},
        {"KVec.new('a', 1)", "[script] error param when call function KVec.new: argument #1, "
                             "number expected, got string"},
        {"KVec.new(1)", "[script] error param when call function KVec.new: argument #2, number "
                        "expected, got no value"},
        {"KVec.Scale(KVec3.new(1, 2, 3), 2); KVec3.Volume(v)",
         "[script] error param when call function KVec3:Volume: argument #1, KVec3 expected, got "
         "userdata"},
    };
    ASSERT_EQ(luahost::register_enum<EColor>(m_Script), 1);
    ASSERT_TRUE(m_Script.DoBuffer("v = KVec.new(3, 4)", "setup"));
    for (const KCase& c : aCases)
    {
        m_Log.Clear();
        EXPECT_TRUE(m_Script.DoBuffer(c.pszCode, "case")) << c.pszCode;
        EXPECT_EQ(Reports(), std::vector<std::string>{c.pszReport}) << c.pszCode;
    }
    // The values v was built with, and color at its initial 1, show that no refused write got
    // through.
    EXPECT_EQ(Run("return v.x .. ',' .. v.y .. ',' .. v.color"), "'3,4,1'");
}

TEST_F(ForeignClassTest, ObjectsCrossByValueUniqueAndShared)
{
    // The functions registered below capture this pointer by reference and stay in the state until
    // TearDown, so no script may call Shared or Keep after the test body ends.
    std::shared_ptr<KVec> spKept = std::make_shared<KVec>(1, 1);
    LuaRegisterFunction(m_Script, "Copy", []() { return KVec(2, 0); });
    LuaRegisterFunction(m_Script, "Owned", []() { return std::make_unique<KVec>(3, 0); });
    LuaRegisterFunction(m_Script, "Shared", [&spKept]() { return spKept; });
    LuaRegisterFunction(m_Script, "Length", [](const KVec& v) { return v.Length(); });
    LuaRegisterFunction(m_Script, "Grow", [](KVec* pVec) { pVec->x += 1; });
    LuaRegisterFunction(m_Script, "Keep", [&spKept](std::shared_ptr<KVec> sp) { spKept = sp; });
    LuaRegisterFunction(m_Script, "Twin", [](KVec v) { return v; });

    // 2 from the copy, 3 from the unique object and 1 from the shared one.
    EXPECT_EQ(Run("return Copy().x + Owned().x + Shared().x"), "6");
    // The same shared object is one box; the host's and the box's shares keep it alive.
    EXPECT_EQ(Run("s = Shared() return rawequal(s, Shared())"), "true");
    // One share is the host's and one is the box's; a second box for the same object would make it
    // 3.
    EXPECT_EQ(spKept.use_count(), 2);
    // From here on the box in s is the sole owner, and the next script still finds the object
    // alive with x at 1, which Grow raises to 2.
    spKept.reset();
    EXPECT_EQ(Run("Grow(s) return s.x"), "2");
    // Parameters: the object in its box, a copy, or the share a box keeps.
    EXPECT_EQ(Run("local c = Copy() Grow(c) return Length(c)"), "3");
    // Twin takes and returns its parameter by value, so writing 9 to t leaves c at 2. The two
    // numbers are joined as text, giving 29.
    EXPECT_EQ(Run("local c = Copy() local t = Twin(c) t.x = 9 return c.x .. t.x"), "'29'");
    // Owned returned a unique_ptr, yet its box can still give out a share: spKept now points to
    // that same object, with x at 3.
    EXPECT_EQ(Run("local o = Owned() Keep(o) return 1"), "1");
    ASSERT_TRUE(spKept);
    EXPECT_EQ(spKept->x, 3);
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
    // A box holding its object inside Lua's memory has no share to give.
    m_Log.Clear();
    // The refused call raises no error, so the chunk goes on to return 1, and spKept keeps its
    // former object.
    EXPECT_EQ(Run("Keep(Copy()) return 1"), "1");
    EXPECT_EQ(Reports(), std::vector<std::string>{"[script] error param when call function Keep: "
                                                  "argument #1, shared KVec expected, got "
                                                  "userdata"});

    // Collected boxes destroy what they own and drop their shares.
    EXPECT_TRUE(m_Script.DoBuffer("s = nil", "drop"));
    // A full collection runs the finalizers at once. It destroys the first shared object, whose
    // last share was in s, and the boxes left over from the scripts above. The object from Owned
    // survives through spKept alone, hence a count of 1 for both checks.
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(KVec::s_nAlive, 1) << "only the object the host shares is left";
    EXPECT_EQ(spKept.use_count(), 1);
    spKept.reset();
}

TEST_F(ForeignClassTest, TheStateClosingDestroysWhatItsBoxesOwn)
{
    std::shared_ptr<KVec> spShared = std::make_shared<KVec>(1, 1);
    // Watches the object without owning a share, so expired() tells whether the box's share was
    // the last.
    std::weak_ptr<KVec> wpShared = spShared;
    LuaRegisterFunction(m_Script, "Owned", []() { return std::make_unique<KVec>(3, 0); });
    LuaRegisterFunction(m_Script, "Shared", [&spShared]() { return spShared; });
    // Globals keep the three boxes reachable, so a collection cannot destroy them before the state
    // closes.
    ASSERT_TRUE(m_Script.DoBuffer("a, b, c = KVec.new(1, 2), Owned(), Shared()", "keep"));
    spShared.reset();
    // One object each by value, by unique_ptr and by shared_ptr; the last is now held by its box
    // alone.
    EXPECT_EQ(KVec::s_nAlive, 3);
    m_Script.Exit();
    EXPECT_EQ(KVec::s_nAlive, 0);
    EXPECT_TRUE(wpShared.expired());
    // Exit closed the state, so L would be left pointing at a dead one. TearDown then has a new
    // state to close.
    ASSERT_TRUE(m_Script.Init());
    L = m_Script.GetLuaState();
}

TEST_F(ForeignClassTest, ADerivedClassAnswersItsBaseAndPassesForIt)
{
    LuaRegisterFunction(m_Script, "Length", [](const KVec& v) { return v.Length(); });
    LuaRegisterFunction(m_Script, "Tag", [](const KVec3* p) { return p->m_nTag; });
    // KVec3's KVec part does not start at the object: every pass converts the pointer.
    EXPECT_EQ(Run("local w = KVec3.new(3, 4, 2) return w.x + w.y + w.z"), "9");
    // Scale is KVec's and doubles x and y but not z, so the volume is 6 * 8 * 2 = 96.
    EXPECT_EQ(Run("local w = KVec3.new(3, 4, 2) w:Scale(2) return w:Volume()"), "96");
    EXPECT_EQ(Run("return Length(KVec3.new(3, 4, 2))"), "5");
    // Scale returns nothing, so the expression falls through to 'done'. This also shows that a
    // method can be called from the base's table on a derived object.
    EXPECT_EQ(Run("return KVec.Scale(KVec3.new(3, 4, 2), 3) or 'done'"), "'done'");
    EXPECT_EQ(Run("return Tag(KVec3.new(3, 4, 2))"), "3");
    // The owner is the class that lists the member, not the one that was asked: x belongs to KVec,
    // z to KVec3.
    EXPECT_EQ(Run("return KVec3.GetDataInfo('x').Owner .. KVec3.GetDataInfo('z').Owner"),
              "'KVecKVec3'");
    EXPECT_TRUE(Reports().empty()) << m_Log.Dump();
    // A KVec is no KVec3.
    EXPECT_EQ(Run("return Tag(KVec.new(1, 1))"), "nil");
    EXPECT_EQ(Reports(), std::vector<std::string>{"[script] error param when call function Tag: "
                                                  "argument #1, KVec3 expected, got userdata"});
}

TEST_F(ForeignClassTest, GetDataInfoDescribesBuilderMembers)
{
    // The joined text is KVec, x, Number, across, Read&Write, in that order.
    EXPECT_EQ(Run("local i = KVec.GetDataInfo('x') return i.Owner .. i.Name .. i.Type .. i.Desc "
                  ".. i.Access"),
              "'KVecxNumberacrossRead&Write'");
    EXPECT_EQ(Run("local i = KVec.GetDataInfo('id') return i.Type .. i.Access"),
              "'IntegerReadOnly'");
    EXPECT_EQ(Run("local i = KVec.GetDataInfo('name') return i.Type .. i.Access"),
              "'StringRead&Write'");
    EXPECT_EQ(Run("local i = KVec.GetDataInfo('color') return i.Type"), "'Enum'");
    // Info covers the data members here, so asking for a method fails a check and gives nil.
    EXPECT_EQ(Run("return KVec.GetDataInfo('Scale')"), "nil");
    EXPECT_TRUE(m_Log.HasFailedCheck("pLuaData", "Luna.cpp", "LunaForeignGetDataInfo"));
}

TEST_F(ForeignClassTest, BoxesAndMembersOfOtherClassesAreRefused)
{
    // A box of a class without KLunaBase is never a KLunaBase object, nor the reverse.
    ASSERT_EQ(KProbe::Register(L), 1);
    KProbe probe;
    PushGlobal(&probe, "p");
    ASSERT_TRUE(m_Script.DoBuffer("v = KVec.new(3, 4)", "v"));
    lua_getglobal(L, "v");
    // The box must be recognized as foreign before its content is read as a KLunaBase pointer. The
    // "o" letter of CheckList refuses it likewise.
    EXPECT_EQ(KLunaBase::GetCObj(L, -1), nullptr);
    EXPECT_EQ(m_Script.CheckList(-1, "o"), 0);
    lua_pop(L, 1);
    LuaRegisterFunction(m_Script, "Length", [](const KVec& v) { return v.Length(); });
    EXPECT_EQ(Run("return Length(p)"), "nil");
    // newproxy makes a userdata that is no box at all; the next line passes nil, as no such global
    // exists.
    EXPECT_EQ(Run("return Length(newproxy())"), "nil");
    EXPECT_EQ(Run("return Length(KFragileNotBound)"), "nil");

    // A member box moved to the table of a class that does not own it is no member there.
    ASSERT_TRUE(LuaClass<KFragile>(m_Script, "KFragile").Constructor<int>().ok());
    // Removes the reports of the refused Length calls, so that the comparison below sees the moved
    // member alone.
    m_Log.Clear();
    // The read gives nil and the write is dropped, each with its own report. Accepting the member
    // would use KVec's x on a KFragile object.
    EXPECT_TRUE(m_Script.DoBuffer("KFragile.x = KVec.x local f = KFragile.new(1) local n = f.x "
                                  "f.x = 2",
                                  "moved"));
    EXPECT_EQ(Reports(), (std::vector<std::string>{"[LUNA]<KFragile>:x Error key not found!\n",
                                                   "[LUNA]<KFragile>:x Error key not found!\n"}));
}

TEST_F(ForeignClassTest, RegistrationConflictsAreRefused)
{
    ASSERT_EQ(KProbe::Register(L), 1);
    // A name another class has.
    EXPECT_FALSE(LuaClass<KFragile>(m_Script, "KProbe").Constructor<int>().ok());
    EXPECT_EQ(Reports(), std::vector<std::string>{"[LUNA]<KProbe> Error already registered!\n"});
    // The refused builder call must leave the table of the class that owns the name as it was, so
    // its Constructor adds no new.
    EXPECT_EQ(Run("return KProbe.new"), "nil");
    // The same class under a second name.
    EXPECT_FALSE(LuaClass<KVec>(m_Script, "Vector").ok());
    EXPECT_TRUE(m_Log.HasFailedCheck("pRecord->strName == name", "Luna.cpp",
                                     "luahost::register_foreign_class"));
    // The same class under its name again adds to it.
    EXPECT_TRUE(LuaClass<KVec>(m_Script, "KVec").Member("height", &KVec::y).ok());
    // The name height is bound to the field y, which the constructor sets to 5.
    EXPECT_EQ(Run("return KVec.new(1, 5).height"), "5");
    // A class pushed before it is bound in the state.
    XLuaScript other(1);
    // Registering the function succeeds although this second state has no KVec. The lack shows
    // when the call has an object to push: the script gets nil and a report.
    LuaRegisterFunction(other, "Make", []() { return KVec(1, 2); });
    m_Log.Clear();
    EXPECT_EQ(RunLua(other.GetLuaState(), "return Make()"), "nil");
    EXPECT_EQ(Reports(), std::vector<std::string>{"[LUNA]<KVec> Not Registered!!!\n"});
}

TEST_F(ForeignClassTest, AConstructorThatThrowsRaisesItsMessage)
{
    ASSERT_TRUE(LuaClass<KFragile>(m_Script, "KFragile")
                    .Constructor<int>()
                    .Member("size", &KFragile::m_nSize)
                    .ok());
    EXPECT_EQ(Run("return KFragile.new(2).size"), "2");
    // The C++ exception reaches the script as a Lua error that pcall catches. The message arrives
    // as it was thrown, with no chunk name or line put before it.
    EXPECT_EQ(Run("local ok, e = pcall(KFragile.new, -1) return e"), "'negative size'");
    // Collects what the failed construction left behind; a destructor must not run for an object
    // that was never built.
    lua_gc(L, LUA_GCCOLLECT, 0);
}

TEST_F(ForeignClassTest, SwappedMetatablesFindNoObject)
{
    ASSERT_EQ(KProbe::Register(L), 1);
    KProbe probe;
    PushGlobal(&probe, "p");
    // debug.setmetatable changes the metatable of any value, so the metatable alone cannot prove
    // what a box holds. Each access must compare the box with the class and find no object. The
    // reads then give nil and the write does nothing, so the chunk runs to its end.
    ASSERT_TRUE(m_Script.DoBuffer("v = KVec.new(3, 4)\n"
                                  "mv, mp = debug.getmetatable(v), debug.getmetatable(p)\n"
                                  "debug.setmetatable(v, mp)\n"
                                  "local a = v.int\n"
                                  "debug.setmetatable(p, mv)\n"
                                  "local b = p.x\n"
                                  "p.x = 1\n",
                                  "swap"));
    // Reads report the class alone, while the write names the key as well. The class named is that
    // of the metatable, not of the object in the box.
    EXPECT_EQ(Reports(), (std::vector<std::string>{"[LUNA]<KProbe> Error self not found\n",
                                                   "[LUNA]<KVec> Error self not found\n",
                                                   "[LUNA]<KVec>:x Error self not found\n"}));
    // Given back, the boxes' collectors destroy what they hold.
    ASSERT_TRUE(m_Script.DoBuffer("debug.setmetatable(p, mp) debug.setmetatable(v, mv)", "undo"));
}
} // namespace
